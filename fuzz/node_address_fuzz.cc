// parse_node_address on any text, with both number scans. The input is the
// text itself (up to its first NUL), so seeds are plain address lines.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "message/node_address.h"

namespace nota {
namespace {

constexpr NodeAddress kSentinel = {0xa5a5, 0x5a5a, 0xc3c3, 0x3c3c};
constexpr NodeAddress kOtherSentinel = {0x1111, 0x2222, 0x3333, 0x4444};
constexpr uint16_t kDefaultZone = 7;
constexpr uint16_t kOtherDefaultZone = 65535;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the text before the first colon can start a number at all:
// white space, then (with a sign-taking scan) a sign, then a digit.
bool zone_part_starts_number(const char* text, const char* colon, NumberScan scan) {
  const char* p = text;
  while (p != colon && is_space(*p)) ++p;
  if (scan == NumberScan::signed_saturating && p != colon && (*p == '+' || *p == '-'))
    ++p;
  return p != colon && is_digit(*p);
}

// Both scans read a number the same way when no sign stands anywhere and
// no run of digits reaches 32 bits.
bool scans_agree_on(const std::string& text) {
  size_t run = 0;
  for (char c : text) {
    if (c == '+' || c == '-') return false;
    run = is_digit(c) ? run + 1 : 0;
    if (run >= 10) return false;
  }
  return true;
}

bool parse(const std::string& text, uint16_t default_zone, NumberScan scan,
           NodeAddress* out) {
  std::string copy = text;
  bool result = parse_node_address(copy.c_str(), default_zone, scan, out);
  // The caller prints the text whole after a refusal.
  FUZZ_CHECK(copy == text);
  return result;
}

void check_reparses(const std::string& text, uint16_t default_zone,
                    const NodeAddress& expected) {
  for (NumberScan scan : {NumberScan::digits_wrapping, NumberScan::signed_saturating}) {
    NodeAddress again = kSentinel;
    FUZZ_CHECK(parse(text, default_zone, scan, &again));
    FUZZ_CHECK(again == expected);
  }
}

void check_scan(const std::string& text, NumberScan scan, NodeAddress* parsed,
                bool* parsed_result) {
  NodeAddress first = kSentinel;
  bool result = parse(text, kDefaultZone, scan, &first);

  // The same text again, into other bytes: the same answer, and on success
  // every field written.
  NodeAddress second = kOtherSentinel;
  FUZZ_CHECK(parse(text, kDefaultZone, scan, &second) == result);

  const char* colon = std::strchr(text.c_str(), ':');
  if (colon != nullptr && !zone_part_starts_number(text.c_str(), colon, scan)) {
    FUZZ_CHECK(!result);
  }

  // Another default zone matters only to the zone of a text without one.
  NodeAddress other_zone = kSentinel;
  FUZZ_CHECK(parse(text, kOtherDefaultZone, scan, &other_zone) == result);

  *parsed = first;
  *parsed_result = result;
  if (!result) {
    FUZZ_CHECK(first == kSentinel);
    FUZZ_CHECK(second == kOtherSentinel);
    FUZZ_CHECK(other_zone == kSentinel);
    return;
  }
  FUZZ_CHECK(second == first);
  if (colon == nullptr) {
    FUZZ_CHECK(first.zone == kDefaultZone);
    FUZZ_CHECK(other_zone.zone == kOtherDefaultZone);
    other_zone.zone = first.zone;
  }
  FUZZ_CHECK(other_zone == first);

  // The address written out in its canonical forms reads back as itself.
  char canonical[64];
  std::snprintf(canonical, sizeof canonical, "%u:%u/%u.%u", first.zone, first.net,
                first.node, first.point);
  check_reparses(canonical, kOtherDefaultZone, first);
  std::snprintf(canonical, sizeof canonical, "%u/%u.%u", first.net, first.node,
                first.point);
  check_reparses(canonical, first.zone, first);
  if (first.point == 0) {
    std::snprintf(canonical, sizeof canonical, "%u:%u/%u", first.zone, first.net,
                  first.node);
    check_reparses(canonical, kOtherDefaultZone, first);
  }
}

}  // namespace
}  // namespace nota

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nota;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text(bytes.c_str());  // up to the first NUL

  NodeAddress by_short;
  NodeAddress by_int;
  bool short_result;
  bool int_result;
  check_scan(text, NumberScan::digits_wrapping, &by_short, &short_result);
  check_scan(text, NumberScan::signed_saturating, &by_int, &int_result);
  if (scans_agree_on(text)) {
    FUZZ_CHECK(short_result == int_result);
    FUZZ_CHECK(by_short == by_int);
  }
  return 0;
}
