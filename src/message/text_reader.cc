#include "message/text_reader.h"

#include <cstring>

namespace nota {
namespace {

constexpr uint8_t kEndOfFile = 0x1a;
constexpr uint8_t kCarriageReturn = 0x0d;
constexpr uint8_t kLineFeed = 0x0a;
constexpr size_t kChunkTextSize = kTextChunkSize - 1;

// What next_byte returns besides a byte.
constexpr int kTextEnd = -1;
constexpr int kChunkEnd = -2;

// Sixteen bytes at a time, in the vector registers where the machine has
// them (the compiler's generic vectors; elsewhere it makes do with
// ordinary ones). Loads and stores go through memcpy, so any address will
// do.
using Bytes = uint8_t __attribute__((vector_size(16)));
constexpr size_t kVectorSize = sizeof(Bytes);

Bytes load(const uint8_t* at) {
  Bytes bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes;
}

void store(uint8_t* at, Bytes bytes) { std::memcpy(at, &bytes, sizeof bytes); }

Bytes splat(uint8_t byte) {
  Bytes bytes;
  for (size_t i = 0; i < kVectorSize; ++i) bytes[i] = byte;
  return bytes;
}

bool any(Bytes mask) {
  uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The first and the last lane that a mask holds (it holds one).
size_t first_lane(Bytes mask) {
  size_t lane = 0;
  while (mask[lane] == 0) ++lane;
  return lane;
}

size_t last_lane(Bytes mask) {
  size_t lane = kVectorSize - 1;
  while (mask[lane] == 0) --lane;
  return lane;
}

// All ones in the lanes that hold `byte`.
Bytes lanes_of(Bytes bytes, uint8_t byte) {
  return reinterpret_cast<Bytes>(bytes == splat(byte));
}

// The bytes a rule looks at besides the line feed: where one stands, the
// plain copy stops.
Bytes not_plain(Bytes bytes) {
  return lanes_of(bytes, 0) | lanes_of(bytes, kCarriageReturn) |
         lanes_of(bytes, kEndOfFile);
}

bool is_plain(uint8_t byte) {
  return byte != 0 && byte != kCarriageReturn && byte != kEndOfFile;
}

// The bytes of a vector, each line feed (`line_feeds`: its lanes) made a
// carriage return (0x0A + 3).
Bytes with_line_ends(Bytes bytes, Bytes line_feeds) {
  return bytes + (line_feeds & splat(kCarriageReturn - kLineFeed));
}

// A run of plain text as copy_plain leaves it.
struct PlainRun {
  size_t size = 0;  // bytes copied
  bool has_line_feed = false;
  size_t after_line_feed = 0;  // of them, those after the last line feed
};

// Copies the bytes from `from` to `to` (which is not after it), each line
// feed made a carriage return, up to the first byte that is not plain text
// or `size` bytes. Four vectors are loaded before any is stored, so a copy
// that moves the text down never writes over bytes not read yet. The last
// line feed is looked for at the end in the last vectors stored with one,
// read back whole where they were stored: the processor hands such a load
// the stored bytes at once, where a load across smaller stores waits.
PlainRun copy_plain(const uint8_t* from, uint8_t* to, size_t size) {
  size_t done = 0;
  size_t lines_from = 0;  // the last vectors stored with a line feed
  size_t lines_to = 0;
  size_t byte_line_feed = 0;  // one past the last line feed copied byte by byte
  auto copy_bytes = [&](size_t end) {
    for (; done < end; ++done) {
      uint8_t byte = from[done];
      if (byte == kLineFeed) {
        byte = kCarriageReturn;
        byte_line_feed = done + 1;
      }
      to[done] = byte;
    }
  };
  while (size - done >= 4 * kVectorSize) {
    Bytes a = load(from + done);
    Bytes b = load(from + done + kVectorSize);
    Bytes c = load(from + done + 2 * kVectorSize);
    Bytes d = load(from + done + 3 * kVectorSize);
    if (any(not_plain(a) | not_plain(b) | not_plain(c) | not_plain(d))) break;
    Bytes la = lanes_of(a, kLineFeed);
    Bytes lb = lanes_of(b, kLineFeed);
    Bytes lc = lanes_of(c, kLineFeed);
    Bytes ld = lanes_of(d, kLineFeed);
    store(to + done, with_line_ends(a, la));
    store(to + done + kVectorSize, with_line_ends(b, lb));
    store(to + done + 2 * kVectorSize, with_line_ends(c, lc));
    store(to + done + 3 * kVectorSize, with_line_ends(d, ld));
    if (any(la | lb | lc | ld)) {
      lines_from = done;
      lines_to = done + 4 * kVectorSize;
    }
    done += 4 * kVectorSize;
  }
  while (size - done >= kVectorSize) {
    Bytes a = load(from + done);
    Bytes stops = not_plain(a);
    if (any(stops)) {
      // Only the bytes before the first that stops the copy: the others
      // may still be unread input where the copy moves the text down.
      copy_bytes(done + first_lane(stops));
      break;
    }
    Bytes la = lanes_of(a, kLineFeed);
    store(to + done, with_line_ends(a, la));
    if (any(la)) {
      lines_from = done;
      lines_to = done + kVectorSize;
    }
    done += kVectorSize;
  }
  if (size - done < kVectorSize) {
    size_t end = done;
    while (end < size && is_plain(from[end])) ++end;
    copy_bytes(end);
  }

  PlainRun run;
  run.size = done;
  if (byte_line_feed > lines_to) {
    run.has_line_feed = true;
    run.after_line_feed = done - byte_line_feed;
  } else {
    for (size_t at = lines_to; at > lines_from;) {
      at -= kVectorSize;
      Bytes found = lanes_of(load(to + at), kCarriageReturn);
      if (any(found)) {
        run.has_line_feed = true;
        run.after_line_feed = done - (at + last_lane(found) + 1);
        break;
      }
    }
  }
  return run;
}

}  // namespace

TextRules::Role TextRules::role_of(uint8_t byte, bool first_of_chunk) {
  if (pass_next_) {
    pass_next_ = false;
    return Role::text;
  }
  if (byte == kCarriageReturn) {
    pass_next_ = mode_ == TextMode::os2;
    return Role::dropped;
  }
  if (byte == kEndOfFile) {
    // The DOS edition ends the input wherever 0x1A stands. The OS/2
    // edition ends it when 0x1A is the first byte of a chunk; further
    // in, 0x1A only ends that chunk. The chunks, not the reads of
    // standard input, count, so the text depends on the bytes alone.
    if (mode_ == TextMode::dos || first_of_chunk) return Role::text_end;
    return Role::chunk_end;
  }
  return Role::text;
}

bool TextReader::fill_block() {
  long got = input_.read_stdin(block_, sizeof block_);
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
    switch (rules_.role_of(byte, chunk_bytes_++ == 0)) {
      case TextRules::Role::text: return byte;
      case TextRules::Role::dropped: continue;
      case TextRules::Role::chunk_end: return kChunkEnd;
      case TextRules::Role::text_end: ended_ = true; return kTextEnd;
    }
  }
}

size_t TextReader::next_chunk(char (&chunk)[kTextChunkSize]) {
  size_t taken = 0;
  chunk_bytes_ = 0;
  while (taken < kChunkTextSize) {
    int byte = next_byte();
    if (byte == kTextEnd || byte == kChunkEnd) break;
    chunk[taken++] = static_cast<char>(byte);
    if (byte == '\n') break;
  }
  if (failed_) taken = 0;
  chunk[taken] = '\0';
  return taken;
}

bool MessageTextReader::read_text(uint8_t* buffer, size_t capacity, size_t* size) {
  if (ended_) return false;
  long got = input_.read_stdin(buffer + *size, capacity - *size);
  if (got <= 0) {
    ended_ = true;
    if (got < 0) *size -= chunk_kept_;
    end_chunk();
    return false;
  }
  *size = make_text(buffer, *size, *size + static_cast<size_t>(got));
  if (ended_) end_chunk();
  return !ended_;
}

size_t MessageTextReader::make_text(uint8_t* text, size_t from, size_t to) {
  size_t in = from;
  size_t out = from;
  while (in < to) {
    // Plain text, as long as it lasts: its chunks matter only where the
    // copy stops, and they fall from its last line feed on.
    if (!rules_.passing_next() && !chunk_cut_) {
      PlainRun run = copy_plain(text + in, text + out, to - in);
      size_t plain = run.size;
      if (plain > 0) {
        size_t after = run.has_line_feed ? run.after_line_feed : chunk_size_ + plain;
        chunk_size_ = after % kChunkTextSize;
        chunk_kept_ = chunk_size_;
        chunk_started_ = chunk_size_ != 0;
        in += plain;
        out += plain;
        if (in == to) break;
      }
    }
    // The byte that stopped it (or one that a rule still looks at: the
    // byte after a dropped carriage return, a chunk's bytes after a NUL).
    uint8_t byte = text[in++];
    bool first_of_chunk = !chunk_started_;
    chunk_started_ = true;
    switch (rules_.role_of(byte, first_of_chunk)) {
      case TextRules::Role::text: take(byte, text, &out); break;
      case TextRules::Role::dropped: break;
      case TextRules::Role::chunk_end: end_chunk(); break;
      case TextRules::Role::text_end: ended_ = true; return out;
    }
  }
  return out;
}

void MessageTextReader::take(uint8_t byte, uint8_t* text, size_t* out) {
  ++chunk_size_;
  if (byte == 0) chunk_cut_ = true;
  if (!chunk_cut_) {
    text[(*out)++] = byte == kLineFeed ? kCarriageReturn : byte;
    ++chunk_kept_;
  }
  if (byte == kLineFeed || chunk_size_ == kChunkTextSize) end_chunk();
}

void MessageTextReader::end_chunk() {
  chunk_started_ = false;
  chunk_cut_ = false;
  chunk_size_ = 0;
  chunk_kept_ = 0;
}

}  // namespace nota
