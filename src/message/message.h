// One message as the command line and the settings give it. The run fills
// it once and hands it to the steps that write it.
#pragma once

#include <cstdint>

#include "message/attributes.h"
#include "message/node_address.h"

namespace nota {

struct Message {
  const char* from_name = "";
  const char* to_name = "";
  const char* subject = "";
  Attributes attributes;
  NodeAddress dest;
  NodeAddress orig;     // the system's own address, from the settings
  int64_t time = 0;     // the message time: seconds since 1970, UTC
  uint32_t serial = 0;  // the MSGID serial (message/serial.h)
};

}  // namespace nota
