// FidoNet node addresses in their text form zone:net/node.point.
#pragma once

#include <cstdint>
#include <string>

namespace nota {

// How a node address's numbers are scanned.
enum class NumberScan {
  digits_wrapping,    // digits only; the low 16 bits of any number
  signed_saturating,  // an optional sign, a minus giving the two's
                      // complement; numbers beyond 32 bits saturate
};

// Point 0 means the address is not a point's.
struct NodeAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
};

inline bool operator==(const NodeAddress& a, const NodeAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// Parses "zone:net/node", "net/node" (zone = default_zone) and either with
// ".point". Text after the last number is ignored. True and `out` filled
// for an address; false for anything else, and `out` is as it was.
[[nodiscard]] bool parse_node_address(const char* text, uint16_t default_zone,
                                      NumberScan scan, NodeAddress* out);

// "zone:net/node", and ".point" behind it when `with_point` is set and the
// point is not 0.
std::string format_node_address(const NodeAddress& address, bool with_point);

}  // namespace nota
