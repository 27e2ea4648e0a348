// Reads the message text from standard input, as raw bytes turned into
// text by the edition's own rules. The rules count in chunks: a chunk takes
// the bytes up to and including a line feed, or 79 bytes, and whatever
// else a rule says of a chunk (0x1A at its start, a NUL in it, a failed
// read in it) depends on where the chunks fall, which the bytes alone
// decide. TextReader hands out one chunk at a time, for the setup dialog's
// answers; MessageTextReader reads large blocks into the message file's
// buffer and makes the file's text there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/standard_streams.h"

namespace nota {

// How raw standard input becomes text.
enum class TextMode {
  dos,  // every carriage return dropped; 0x1A ends the input anywhere
  os2,  // a dropped carriage return lets the next byte through as it is;
        // 0x1A ends the input where it is the first byte a chunk takes
        // (TextReader: up to a line feed or 79 bytes), else only that chunk
};

constexpr size_t kTextChunkSize = 80;  // 79 bytes and a NUL
constexpr size_t kInputBlockSize = 4096;

// The edition's rules for one byte of input, and what they remember of the
// byte before it.
class TextRules {
 public:
  enum class Role {
    text,       // a byte of the text
    dropped,    // a carriage return, which no text keeps
    chunk_end,  // 0x1A that ends only its chunk (the OS/2 edition)
    text_end,   // 0x1A that ends the text
  };

  explicit TextRules(TextMode mode) : mode_(mode) {}

  // `first_of_chunk`: no byte of input was taken for the current chunk yet.
  Role role_of(uint8_t byte, bool first_of_chunk);
  // Whether the next byte passes whatever it is (it follows a dropped
  // carriage return in the OS/2 edition).
  bool passing_next() const { return pass_next_; }

 private:
  TextMode mode_;
  bool pass_next_ = false;
};

class TextReader {
 public:
  TextReader(StandardStreams& input, TextMode mode) : input_(input), rules_(mode) {}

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

  StandardStreams& input_;
  TextRules rules_;
  uint8_t block_[kInputBlockSize];
  size_t position_ = 0;
  size_t size_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  size_t chunk_bytes_ = 0;  // bytes of input taken for the current chunk
};

// The text as the message file holds it: each chunk up to its first NUL
// (a NUL ends what is written of its chunk, the chunk's line feed
// included), each line feed turned into a carriage return.
class MessageTextReader {
 public:
  MessageTextReader(StandardStreams& input, TextMode mode)
      : input_(input), rules_(mode) {}

  // Reads standard input once into `buffer`, behind the `*size` bytes of
  // text already there and up to `capacity` (which must leave room), and
  // makes the bytes that came into text in place; `*size` grows by the
  // text made. False once the text has ended: nothing is read after that.
  // A failed read ends the text and takes the bytes of the chunk it cut
  // short back out of `*size`.
  bool read_text(uint8_t* buffer, size_t capacity, size_t* size);

  // How many of the last bytes of text made so far belong to a chunk that
  // is not complete yet: a failed read would take them back, so until the
  // next read_text they must stay the last bytes of the buffer's text.
  size_t unfinished() const { return chunk_kept_; }

 private:
  // Makes the input at `text[from, to)` into text from `text + from` on;
  // returns where the text ends.
  size_t make_text(uint8_t* text, size_t from, size_t to);
  void take(uint8_t byte, uint8_t* text, size_t* out);
  void end_chunk();

  StandardStreams& input_;
  TextRules rules_;
  bool ended_ = false;
  bool chunk_started_ = false;  // input was taken for the current chunk
  bool chunk_cut_ = false;      // a NUL has ended what is kept of it
  size_t chunk_size_ = 0;       // its bytes of text, those after a NUL too
  size_t chunk_kept_ = 0;       // its bytes before a NUL: in the buffer
};

}  // namespace nota
