#include "message/text_reader.h"

namespace nota {

constexpr uint8_t kEndOfFile = 0x1a;
constexpr uint8_t kCarriageReturn = 0x0d;

bool TextReader::fill_block() {
  long got = platform_.read_stdin(block_, sizeof block_);
  if (got <= 0) {
    ended_ = true;
    failed_ = got < 0;
    return false;
  }
  position_ = 0;
  size_ = static_cast<size_t>(got);
  // The OS/2 edition takes 0x1A at the start of a read as the end of the
  // input; further in, it only cuts that read short.
  if (mode_ == TextMode::os2 && !pass_next_ && block_[0] == kEndOfFile) {
    ended_ = true;
    return false;
  }
  return true;
}

int TextReader::next_byte() {
  for (;;) {
    if (ended_) return -1;
    if (position_ == size_ && !fill_block()) return -1;
    uint8_t byte = block_[position_++];
    if (pass_next_) {
      pass_next_ = false;
      return byte;
    }
    if (byte == kCarriageReturn) {
      pass_next_ = mode_ == TextMode::os2;
      continue;
    }
    if (byte == kEndOfFile) {
      if (mode_ == TextMode::dos) {
        ended_ = true;
        return -1;
      }
      position_ = size_;
      continue;
    }
    return byte;
  }
}

size_t TextReader::next_chunk(char (&chunk)[kTextChunkSize]) {
  size_t taken = 0;
  while (taken < kTextChunkSize - 1) {
    int byte = next_byte();
    if (byte < 0) break;
    chunk[taken++] = static_cast<char>(byte);
    if (byte == '\n') break;
  }
  if (failed_) taken = 0;
  chunk[taken] = '\0';
  return taken;
}

}  // namespace nota
