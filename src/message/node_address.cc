#include "message/node_address.h"

#include <cstdio>
#include <cstring>

#include "ascii.h"

namespace nota {
namespace {

// One number as the edition's formatted-input scan takes it: white space,
// then (DOS edition) a sign, then digits as far as they go. Advances `p`
// past what it took; false when no digit follows.
bool scan_number(const char*& p, const char* end, NumberScan scan, uint16_t* value) {
  const char* q = p;
  while (q != end && is_space(*q)) ++q;
  bool negative = false;
  if (scan == NumberScan::signed_saturating && q != end && (*q == '+' || *q == '-')) {
    negative = *q == '-';
    ++q;
  }
  if (q == end || !is_digit(*q)) return false;

  uint32_t low = 0;  // the value modulo 2^32
  bool beyond_32_bits = false;
  uint64_t magnitude = 0;
  for (; q != end && is_digit(*q); ++q) {
    unsigned digit = static_cast<unsigned>(*q - '0');
    low = low * 10u + digit;
    if (!beyond_32_bits) {
      magnitude = magnitude * 10u + digit;
      beyond_32_bits = magnitude > 0xffffffffu;
    }
  }
  if (scan == NumberScan::digits_wrapping) {
    *value = static_cast<uint16_t>(low);
  } else if (beyond_32_bits) {
    *value = negative ? 0 : 0xffff;
  } else {
    *value = static_cast<uint16_t>(negative ? 0u - low : low);
  }
  p = q;
  return true;
}

// Scans numbers joined by the given separators ("" for one number, "/" for
// net/node, "/." for net/node.point); a separator must follow the digits at
// once. Returns how many numbers were converted.
int scan_numbers(const char* p, const char* end, const char* separators, NumberScan scan,
                 uint16_t* values) {
  int count = 0;
  for (;;) {
    if (!scan_number(p, end, scan, &values[count])) return count;
    char separator = separators[count];
    ++count;
    if (separator == '\0' || p == end || *p != separator) return count;
    ++p;
  }
}

}  // namespace

bool parse_node_address(const char* text, uint16_t default_zone, NumberScan scan,
                        NodeAddress* out) {
  const char* end = text + std::strlen(text);
  const char* colon = std::strchr(text, ':');
  uint16_t zone = default_zone;
  const char* rest = text;
  if (colon != nullptr) {
    if (scan_numbers(text, colon, "", scan, &zone) != 1) return false;
    rest = colon + 1;
  }

  uint16_t numbers[3] = {0, 0, 0};
  if (std::strchr(rest, '.') != nullptr) {
    if (scan_numbers(rest, end, "/.", scan, numbers) != 3) return false;
  } else if (scan_numbers(rest, end, "/", scan, numbers) != 2) {
    return false;
  }

  out->zone = zone;
  out->net = numbers[0];
  out->node = numbers[1];
  out->point = numbers[2];
  return true;
}

std::string format_node_address(const NodeAddress& address, bool with_point) {
  char text[32];
  int size = std::snprintf(text, sizeof text, "%u:%u/%u", address.zone, address.net,
                           address.node);
  if (with_point && address.point != 0)
    size += std::snprintf(text + size, sizeof text - static_cast<size_t>(size), ".%u",
                          address.point);
  return std::string(text, static_cast<size_t>(size));
}

}  // namespace nota
