// Fills a message file: the header, the control lines that carry what the
// header can't (zones, points, the message id, the FLAGS bits), the text
// from standard input with line feeds turned into carriage returns, and a
// closing NUL.
#pragma once

#include <cstdint>

#include "edition.h"
#include "message/msg_file.h"
#include "message/msg_header.h"
#include "message/node_address.h"
#include "platform/platform.h"

namespace nota {

enum class WriteResult {
  ok,
  write_failed,  // nothing is left of the file
  no_number,     // written, but every number was taken meanwhile
};

// Writes the whole message into `file` and finishes it under its N.msg
// name. On failure the file is gone; the caller reports it.
WriteResult write_message(Platform& platform, TextMode text_mode,
                          MessageFile* file, const MsgHeader& header,
                          const NodeAddress& dest, const NodeAddress& orig,
                          uint16_t flags, int64_t message_time);

}  // namespace nota
