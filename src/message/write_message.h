// Fills a message file: the header, the control lines that carry what the
// header can't (zones, points, the message id, the FLAGS bits), the text
// from standard input with line feeds turned into carriage returns, and a
// closing NUL.
#pragma once

#include "message/message.h"
#include "message/msg_file.h"
#include "message/msg_header.h"
#include "message/text_reader.h"
#include "platform/standard_streams.h"

namespace nota {

// Writes the whole message into `file` and finishes it under its N.msg
// name. On failure the file is gone; the caller reports it.
FinishResult write_message(StandardStreams& input, TextMode text_mode, MessageFile* file,
                           const MsgHeader& header, const Message& message);

}  // namespace nota
