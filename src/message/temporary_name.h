// The names of the temporary files a message is written under before it is
// named, and how old a killed run's leftover gets before a later run
// removes it. The platform layers create, hold and remove the files; the
// names and the age are these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace nota {

// NOTA's temporary files (a message being written, setup's copy of the
// program) are named ".nota-*.tmp" where names may be long. A run holds its
// own locked from its creation until it has its final name or is removed,
// and a held file is never removed, however old it looks (a run may wait
// on its text for days, and the clock may jump). One that no run holds is
// a killed run's leftover; a later run removes it once it is older than
// this.
constexpr int64_t kStaleTemporaryAge = 36 * 60 * 60;

constexpr char kTemporaryPrefix[] = ".nota-";
constexpr char kTemporarySuffix[] = ".tmp";

// Whether a file's name (without its directory, in narrow or wide
// characters) is a temporary name.
template <typename Char>
bool is_temporary_name(const Char* name) {
  const size_t prefix_size = sizeof kTemporaryPrefix - 1;
  const size_t suffix_size = sizeof kTemporarySuffix - 1;
  // The prefix first: every name of a netmail directory comes here, and
  // nearly all of them differ in their first byte.
  for (size_t i = 0; i < prefix_size; ++i) {
    if (name[i] != static_cast<Char>(kTemporaryPrefix[i])) return false;
  }
  size_t size = prefix_size;
  while (name[size] != 0) ++size;
  if (size < prefix_size + suffix_size) return false;
  for (size_t i = 0; i < suffix_size; ++i) {
    if (name[size - suffix_size + i] != static_cast<Char>(kTemporarySuffix[i]))
      return false;
  }
  return true;
}

// A temporary name that no other process uses: the process's id, a count
// of the names this run made and a clock's reading. Creation is exclusive
// anyway; this only keeps retries rare.
inline std::string temporary_name(unsigned long process, unsigned long clock) {
  static unsigned counter = 0;
  char name[96];
  std::snprintf(name, sizeof name, "%s%lu-%u-%08lx%s", kTemporaryPrefix, process,
                ++counter, clock, kTemporarySuffix);
  return name;
}

// Where a name has eight characters and three behind its dot (DOS): "NOTA",
// four upper-case hexadecimal digits, ".TMP".
constexpr char kShortTemporaryPrefix[] = "NOTA";
constexpr char kShortTemporarySuffix[] = ".TMP";
constexpr size_t kShortTemporaryNameSize = 13;  // with its NUL

inline bool is_short_temporary_name(const char* name) {
  if (std::strlen(name) != kShortTemporaryNameSize - 1 ||
      std::memcmp(name, kShortTemporaryPrefix, 4) != 0 ||
      std::memcmp(name + 8, kShortTemporarySuffix, 4) != 0)
    return false;
  for (int i = 4; i < 8; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The short temporary name that `number` gives, into `out`, which holds
// kShortTemporaryNameSize characters.
inline void short_temporary_name(uint16_t number, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::memcpy(out, kShortTemporaryPrefix, 4);
  for (int i = 0; i < 4; ++i) out[4 + i] = kDigits[number >> (12 - 4 * i) & 0xf];
  std::memcpy(out + 8, kShortTemporarySuffix, 5);
}

}  // namespace nota
