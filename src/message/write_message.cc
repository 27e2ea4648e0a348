#include "message/write_message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "message/attributes.h"
#include "message/text_reader.h"

namespace nota {
namespace {

// Collects the file's bytes and hands them to the file in large writes.
// The first failed write is remembered; later bytes are dropped.
class FileWriter {
 public:
  explicit FileWriter(MessageFile& file) : file_(file) {}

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

  // printf into the file; for the control lines, which are short.
  void put_format(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[128];
    va_list args;
    va_start(args, format);
    int size = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (size < 0 || static_cast<size_t>(size) >= sizeof line) {
      failed_ = true;
      return;
    }
    put(line, static_cast<size_t>(size));
  }

  bool ok() const { return !failed_; }

  // True when every byte so far reached the file.
  bool flush() {
    if (!failed_ && used_ > 0) failed_ = !file_.write(buffer_, used_);
    used_ = 0;
    return !failed_;
  }

 private:
  MessageFile& file_;
  uint8_t buffer_[16384];
  size_t used_ = 0;
  bool failed_ = false;
};

void write_control_lines(FileWriter& out, const Message& message) {
  const NodeAddress& dest = message.dest;
  const NodeAddress& orig = message.orig;
  out.put_format("\x01INTL %s %s\r", format_node_address(dest, false).c_str(),
                 format_node_address(orig, false).c_str());
  out.put_format("\x01MSGID: %s %08lX\r", format_node_address(orig, true).c_str(),
                 static_cast<unsigned long>(message.serial));
  if (orig.point != 0) out.put_format("\001FMPT %u\r", orig.point);
  if (dest.point != 0) out.put_format("\x01TOPT %u\r", dest.point);
  if (message.attributes.flags != 0) {
    out.put_format("\001FLAGS");
    for (const AttributeCharacter& entry : kAttributeCharacters) {
      if (entry.flag_bits & message.attributes.flags)
        out.put_format(" %s", entry.flags_keyword);
    }
    out.put_format("\r");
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

FinishResult write_message(Platform& platform, TextMode text_mode, MessageFile* file,
                           const MsgHeader& header, const Message& message) {
  FileWriter out(*file);
  uint8_t header_bytes[kMsgHeaderSize];
  encode_header(header, header_bytes);
  out.put(header_bytes, sizeof header_bytes);
  write_control_lines(out, message);
  TextReader text(platform, text_mode);
  copy_text(out, text);
  out.put("", 1);
  if (!out.flush()) {
    file->discard();
    return FinishResult::write_failed;
  }
  return file->finish();
}

}  // namespace nota
