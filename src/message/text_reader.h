// Reads the message text from standard input, as raw bytes turned into
// text by the edition's own rules, in chunks of at most 79 bytes that end
// early at a line feed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "edition.h"
#include "platform/platform.h"

namespace nota {

constexpr size_t kTextChunkSize = 80;  // 79 bytes and a NUL
constexpr size_t kInputBlockSize = 4096;

class TextReader {
 public:
  TextReader(Platform& platform, TextMode mode) : platform_(platform), mode_(mode) {}

  // Fills `chunk` with the next bytes of text, up to and including a line
  // feed or 79 bytes, and a NUL behind them. Returns how many bytes it took
  // (a NUL in the text counts like any byte); 0 when the text has ended.
  // A failed read ends the text, and the bytes of that chunk are dropped.
  size_t next_chunk(char (&chunk)[kTextChunkSize]);

 private:
  // The next byte of text, or a negative value where the text or the
  // chunk ends.
  int next_byte();
  bool fill_block();

  Platform& platform_;
  TextMode mode_;
  uint8_t block_[kInputBlockSize];
  size_t position_ = 0;
  size_t size_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  bool pass_next_ = false;  // the byte after a dropped carriage return
  size_t chunk_bytes_ = 0;  // bytes of input taken for the current chunk
};

}  // namespace nota
