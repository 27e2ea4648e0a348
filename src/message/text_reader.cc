#include "message/text_reader.h"

namespace nota {
namespace {

constexpr uint8_t kEndOfFile = 0x1a;
constexpr uint8_t kCarriageReturn = 0x0d;

// What next_byte returns besides a byte.
constexpr int kTextEnd = -1;
constexpr int kChunkEnd = -2;

}  // namespace

bool TextReader::fill_block() {
  long got = platform_.read_stdin(block_, sizeof block_);
  if (got <= 0) {
    ended_ = true;
    failed_ = got < 0;
    return false;
  }
  position_ = 0;
  size_ = static_cast<size_t>(got);
  return true;
}

int TextReader::next_byte() {
  for (;;) {
    if (ended_) return kTextEnd;
    if (position_ == size_ && !fill_block()) return kTextEnd;
    uint8_t byte = block_[position_++];
    ++chunk_bytes_;
    if (pass_next_) {
      pass_next_ = false;
      return byte;
    }
    if (byte == kCarriageReturn) {
      pass_next_ = mode_ == TextMode::os2;
      continue;
    }
    if (byte == kEndOfFile) {
      // The DOS edition ends the input wherever 0x1A stands. The OS/2
      // edition ends it when 0x1A is the first byte of a chunk; further
      // in, 0x1A only ends that chunk. The chunks, not the reads of
      // standard input, count, so the text depends on the bytes alone.
      if (mode_ == TextMode::dos || chunk_bytes_ == 1) {
        ended_ = true;
        return kTextEnd;
      }
      return kChunkEnd;
    }
    return byte;
  }
}

size_t TextReader::next_chunk(char (&chunk)[kTextChunkSize]) {
  size_t taken = 0;
  chunk_bytes_ = 0;
  while (taken < kTextChunkSize - 1) {
    int byte = next_byte();
    if (byte == kTextEnd || byte == kChunkEnd) break;
    chunk[taken++] = static_cast<char>(byte);
    if (byte == '\n') break;
  }
  if (failed_) taken = 0;
  chunk[taken] = '\0';
  return taken;
}

}  // namespace nota
