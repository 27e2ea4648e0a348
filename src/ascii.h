// ASCII character tests and case folding, the same for every locale: the
// bytes of names and answers are compared as bytes, and only a to z have a
// case.
#pragma once

namespace nota {

// White space as the C library's scans skip it in the "C" locale.
inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline char to_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether two texts are equal but for the case of a to z.
inline bool equals_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (to_upper(*a) != to_upper(*b)) return false;
  }
  return *a == *b;
}

}  // namespace nota
