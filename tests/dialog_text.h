// What the setup dialog shows, as the end-to-end tests expect it byte for
// byte, and the settings fields as a write-back finds them.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "settings/settings.h"

namespace nota {

inline std::string netmail_prompt(const std::string& current) {
  return "NetMail directory [" + current + "]: ";
}
inline std::string address_prompt(const std::string& current) {
  return "Your FIDO address [" + current + "]: ";
}
inline std::string semaphore_prompt(const std::string& current) {
  return "New mail semaphore, NUL for disable [" + current + "]: ";
}

// Puts `text` and its NUL at the start of an 80-byte field whose other
// bytes are older text, with a non-NUL last byte: what a write-back (the
// dialog's or nota-settings') must leave behind the new text.
inline void fill_field(char (&field)[kPathFieldSize], const std::string& text) {
  for (size_t i = 0; i < kPathFieldSize; ++i) field[i] = static_cast<char>('a' + i % 26);
  std::memcpy(field, text.c_str(), text.size() + 1);
}

}  // namespace nota
