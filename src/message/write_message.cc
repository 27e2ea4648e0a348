#include "message/write_message.h"

#include <cstdio>
#include <cstring>

#include "message/attributes.h"
#include "message/text_reader.h"

namespace nota {
namespace {

// Collects the file's bytes and hands them to the platform in large
// writes. The first failed write is remembered; later bytes are dropped.
class FileWriter {
 public:
  FileWriter(Platform& platform, int fd) : platform_(platform), fd_(fd) {}

  void put(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0 && !failed_) {
      if (used_ == sizeof buffer_) flush();
      size_t room = sizeof buffer_ - used_;
      size_t take = size < room ? size : room;
      std::memcpy(buffer_ + used_, bytes, take);
      used_ += take;
      bytes += take;
      size -= take;
    }
  }

  void put_format(const char* format, unsigned a, unsigned b, unsigned c,
                  unsigned d = 0, unsigned e = 0, unsigned f = 0) {
    char line[128];
    int size = std::snprintf(line, sizeof line, format, a, b, c, d, e, f);
    put(line, static_cast<size_t>(size));
  }

  bool ok() const { return !failed_; }

  // True when every byte so far reached the file.
  bool flush() {
    if (!failed_ && used_ > 0) failed_ = !platform_.write_file(fd_, buffer_, used_);
    used_ = 0;
    return !failed_;
  }

 private:
  Platform& platform_;
  int fd_;
  uint8_t buffer_[16384];
  size_t used_ = 0;
  bool failed_ = false;
};

void write_control_lines(FileWriter& out, const NodeAddress& dest,
                         const NodeAddress& orig, uint16_t flags,
                         int64_t message_time) {
  out.put_format("\x01INTL %u:%u/%u %u:%u/%u\r", dest.zone, dest.net,
                 dest.node, orig.zone, orig.net, orig.node);
  out.put_format("\x01MSGID: %u:%u/%u", orig.zone, orig.net, orig.node);
  if (orig.point != 0) out.put_format(".%u", orig.point, 0, 0);
  char serial[16];
  std::snprintf(serial, sizeof serial, " %08lX\r",
                static_cast<unsigned long>(static_cast<uint32_t>(message_time)));
  out.put(serial, std::strlen(serial));
  if (orig.point != 0) out.put_format("\x01" "FMPT %u\r", orig.point, 0, 0);
  if (dest.point != 0) out.put_format("\x01TOPT %u\r", dest.point, 0, 0);
  if (flags != 0) {
    out.put("\x01" "FLAGS", 6);
    if (flags & kFlagDirect) out.put(" DIR", 4);
    if (flags & kFlagTruncateFileSent) out.put(" TFS", 4);
    if (flags & kFlagEraseFileSent) out.put(" KFS", 4);
    if (flags & kFlagFpu) out.put(" FPU", 4);
    out.put("\r", 1);
  }
}

void copy_text(FileWriter& out, TextReader& text) {
  char chunk[kTextChunkSize];
  // Once a write has failed the rest of the input would only be read to be
  // dropped.
  while (out.ok() && text.next_chunk(chunk) > 0) {
    // A NUL inside the chunk ends what is written of it.
    size_t size = std::strlen(chunk);
    for (size_t i = 0; i < size; ++i) {
      if (chunk[i] == '\n') chunk[i] = '\r';
    }
    out.put(chunk, size);
  }
}

}  // namespace

WriteResult write_message(Platform& platform, TextMode text_mode,
                          MessageFile* file, const MsgHeader& header,
                          const NodeAddress& dest, const NodeAddress& orig,
                          uint16_t flags, int64_t message_time) {
  FileWriter out(platform, file->descriptor());
  uint8_t header_bytes[kMsgHeaderSize];
  encode_header(header, header_bytes);
  out.put(header_bytes, sizeof header_bytes);
  write_control_lines(out, dest, orig, flags, message_time);
  TextReader text(platform, text_mode);
  copy_text(out, text);
  out.put("", 1);
  if (!out.flush()) {
    file->discard();
    return WriteResult::write_failed;
  }
  switch (finish_message_file(platform, file)) {
    case FinishResult::ok: return WriteResult::ok;
    case FinishResult::no_number: return WriteResult::no_number;
    case FinishResult::write_failed: break;
  }
  return WriteResult::write_failed;
}

}  // namespace nota
