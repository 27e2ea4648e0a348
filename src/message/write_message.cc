#include "message/write_message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "message/attributes.h"
#include "message/text_reader.h"

namespace nota {
namespace {

// The message file's bytes pass through this one block on their way: the
// header and the control lines, then the text, which standard input is
// read straight into and made in place. It has static storage, so that a
// run touches only the pages of it that it uses.
constexpr size_t kFileBlockSize = 65536;
uint8_t file_block[kFileBlockSize];

// Fewer free bytes than this in the block, and what it holds is written
// out first.
constexpr size_t kLeastRead = kFileBlockSize / 4;

// Collects the file's bytes and hands them to the file in large writes.
// The first failed write is remembered; later bytes are dropped.
class FileWriter {
 public:
  explicit FileWriter(MessageFile& file) : file_(file) {}

  void put(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0 && !failed_) {
      if (used_ == kFileBlockSize) flush();
      size_t room = kFileBlockSize - used_;
      size_t take = size < room ? size : room;
      std::memcpy(file_block + used_, bytes, take);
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

  // The text from standard input, up to its end or a failed write. Each
  // read goes into the block behind what it holds; the bytes of a chunk
  // that isn't complete stay in the block when the rest is written, since
  // a failed read would take them back.
  void put_text(MessageTextReader& text) {
    while (!failed_) {
      if (kFileBlockSize - used_ < kLeastRead && !flush(text.unfinished())) break;
      if (!text.read_text(file_block, kFileBlockSize, &used_)) break;
    }
  }

  bool ok() const { return !failed_; }

  // Writes out all but the last `keep` bytes, which move to the block's
  // start. True when every byte so far reached the file.
  bool flush(size_t keep = 0) {
    size_t size = used_ - keep;
    if (!failed_ && size > 0) failed_ = !file_.write(file_block, size);
    std::memmove(file_block, file_block + size, keep);
    used_ = keep;
    return !failed_;
  }

 private:
  MessageFile& file_;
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
  if (orig.point != 0) out.put_format("\x01" "FMPT %u\r", orig.point);
  if (dest.point != 0) out.put_format("\x01TOPT %u\r", dest.point);
  if (message.attributes.flags != 0) {
    out.put_format("\x01" "FLAGS");
    for (const AttributeCharacter& entry : kAttributeCharacters) {
      if (entry.flag_bits & message.attributes.flags)
        out.put_format(" %s", entry.flags_keyword);
    }
    out.put_format("\r");
  }
}

}  // namespace

FinishResult write_message(Platform& platform, TextMode text_mode,
                           MessageFile* file, const MsgHeader& header,
                           const Message& message) {
  FileWriter out(*file);
  uint8_t header_bytes[kMsgHeaderSize];
  encode_header(header, header_bytes);
  out.put(header_bytes, sizeof header_bytes);
  write_control_lines(out, message);
  MessageTextReader text(platform, text_mode);
  out.put_text(text);
  out.put("", 1);
  if (!out.flush()) {
    file->discard();
    return FinishResult::write_failed;
  }
  return file->finish();
}

}  // namespace nota
