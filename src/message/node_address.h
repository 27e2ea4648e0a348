// FidoNet node addresses in their text form zone:net/node.point.
#pragma once

#include <cstdint>

#include "edition.h"

namespace nota {

// Point 0 means the address is not a point's.
struct NodeAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
};

inline bool operator==(const NodeAddress& a, const NodeAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node &&
         a.point == b.point;
}

// Parses "zone:net/node", "net/node" (zone = default_zone) and either with
// ".point". Text after the last number is ignored. Returns 0 and fills
// `out`, or 1 and leaves `out` as it was.
int parse_node_address(const char* text, uint16_t default_zone,
                       NumberScan scan, NodeAddress* out);

}  // namespace nota
