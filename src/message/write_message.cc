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
// read straight into and made in place. The text is written in pieces
// that end where a 64 KiB block of the file ends, as a file system lays
// out its pages best; a page more of room holds the bytes behind the
// piece until the next. The block has static storage, so that a run
// touches only the pages of it that it uses. The build gives its size:
// 64 KiB, or less where memory is short (the DOS program's code, data and
// stack share 64 KiB), and then the "page" is a sixteenth of it.
constexpr size_t kFileBlockSize = NOTA_FILE_BLOCK_SIZE;
constexpr size_t kPageSize = kFileBlockSize / 16 < 4096 ? kFileBlockSize / 16 : 4096;
static_assert(kPageSize >= kTextChunkSize, "an unfinished chunk fits behind a piece");
uint8_t file_block[kFileBlockSize + kPageSize];
constexpr size_t kBlockCapacity = sizeof file_block;

// Collects the file's bytes and hands them to the file in large writes.
// The first failed write is remembered; later bytes are dropped.
class FileWriter {
 public:
  explicit FileWriter(MessageFile& file) : file_(file) {}

  void put(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0 && !failed_) {
      if (used_ == kBlockCapacity) flush();
      size_t room = kBlockCapacity - used_;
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
  // read goes into the block behind what it holds. Less than a page free,
  // and the text is written up to the end of a block of the file (or else
  // of a page), but the bytes of a chunk that isn't complete stay, since a
  // failed read would take them back.
  void put_text(MessageTextReader& text) {
    while (!failed_) {
      if (kBlockCapacity - used_ < kPageSize &&
          !flush(used_ - piece(used_ - text.unfinished())))
        break;
      if (!text.read_text(file_block, kBlockCapacity, &used_)) break;
    }
  }

  bool ok() const { return !failed_; }

  // Of the first `ready` bytes in the block, how many to write so that
  // the file ends at a block's end, or else at a page's.
  size_t piece(size_t ready) const {
    for (size_t unit : {kFileBlockSize, kPageSize}) {
      size_t end = (written_ + ready) / unit * unit;
      if (end > written_) return end - written_;
    }
    return ready;
  }

  // Writes out all but the last `keep` bytes, which move to the block's
  // start. True when every byte so far reached the file.
  bool flush(size_t keep = 0) {
    size_t size = used_ - keep;
    if (!failed_ && size > 0) failed_ = !file_.write(file_block, size);
    std::memmove(file_block, file_block + size, keep);
    used_ = keep;
    written_ += size;
    return !failed_;
  }

 private:
  MessageFile& file_;
  size_t used_ = 0;
  size_t written_ = 0;  // bytes of the file before the block's first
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

}  // namespace

FinishResult write_message(StandardStreams& input, TextMode text_mode, MessageFile* file,
                           const MsgHeader& header, const Message& message) {
  FileWriter out(*file);
  uint8_t header_bytes[kMsgHeaderSize];
  encode_header(header, header_bytes);
  out.put(header_bytes, sizeof header_bytes);
  write_control_lines(out, message);
  MessageTextReader text(input, text_mode);
  out.put_text(text);
  out.put("", 1);
  if (!out.flush()) {
    file->discard();
    return FinishResult::write_failed;
  }
  return file->finish();
}

}  // namespace nota
