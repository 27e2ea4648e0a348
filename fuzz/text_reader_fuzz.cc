// TextReader and MessageTextReader in both text modes, fed through a
// standard input whose reads are cut where the input says.
//
// Input layout:
//   byte 0       low 4 bits: how many read sizes follow (0 to 15);
//                bit 4: the read after the last byte fails instead of
//                ending the input;
//                bits 5 to 7: the size of MessageTextReader's buffer
//                (kBufferSizes)
//   next bytes   the read sizes, used in turn; 0 means as much as asked
//   the rest     the bytes of standard input
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "message/text_reader.h"

namespace nota {
namespace {

constexpr size_t kChunkTextSize = kTextChunkSize - 1;
constexpr char kCarriageReturn = 0x0d;
constexpr char kEndOfFile = 0x1a;

// From a chunk and a byte more to the program's own block.
constexpr size_t kBufferSizes[8] = {80, 81, 97, 128, 200, 1000, 4096, 65536};

struct Script {
  std::vector<size_t> read_sizes;
  bool fail_at_end = false;
  size_t buffer_size = kBufferSizes[0];
  std::string input;
};

Script read_script(const uint8_t* data, size_t size) {
  Script script;
  if (size == 0) return script;
  size_t count = data[0] & 0x0f;
  script.fail_at_end = (data[0] & 0x10) != 0;
  script.buffer_size = kBufferSizes[data[0] >> 5];
  size_t at = 1;
  for (; at < size && script.read_sizes.size() < count; ++at)
    script.read_sizes.push_back(data[at]);
  script.input.assign(reinterpret_cast<const char*>(data + at), size - at);
  return script;
}

class ScriptedInput : public ScriptedStreams {
 public:
  explicit ScriptedInput(const Script& script) : script_(script) {}

  long read_stdin(uint8_t* data, size_t size) override {
    // A reader that has seen the end must not ask again: on a console
    // that would wait for another end-of-input key.
    FUZZ_CHECK(!ended);
    FUZZ_CHECK(size > 0);
    ++reads;
    if (position_ == script_.input.size()) {
      ended = true;
      return script_.fail_at_end ? -1 : 0;
    }
    size_t take = size;
    if (!script_.read_sizes.empty()) {
      size_t wanted = script_.read_sizes[next_size_++ % script_.read_sizes.size()];
      if (wanted != 0 && wanted < take) take = wanted;
    }
    take = std::min(take, script_.input.size() - position_);
    std::memcpy(data, script_.input.data() + position_, take);
    returned.emplace_back(script_.input, position_, take);
    position_ += take;
    return static_cast<long>(take);
  }

  // What each read returned, and whether the end (or the error) was.
  std::vector<std::string> returned;
  bool ended = false;
  int reads = 0;

 private:
  const Script& script_;
  size_t position_ = 0;
  size_t next_size_ = 0;
};

// How a text falls into chunks: each ends after a line feed or at 79 bytes.
std::vector<std::string> split_into_chunks(const std::string& text) {
  std::vector<std::string> chunks;
  std::string chunk;
  for (char c : text) {
    chunk += c;
    if (c == '\n' || chunk.size() == kChunkTextSize) {
      chunks.push_back(chunk);
      chunk.clear();
    }
  }
  if (!chunk.empty()) chunks.push_back(chunk);
  return chunks;
}

// A failed read drops the chunk it ends, so only whole chunks remain.
std::vector<std::string> without_unfinished_chunk(std::vector<std::string> chunks) {
  if (!chunks.empty()) {
    const std::string& last = chunks.back();
    if (last.back() != '\n' && last.size() < kChunkTextSize) chunks.pop_back();
  }
  return chunks;
}

// The OS/2 rule, from the input bytes alone: the byte after a dropped
// carriage return passes whatever it is; 0x1A as the first byte of a
// chunk ends the input, further in it ends only that chunk. A failed read
// at the end drops the chunk it cuts short. Tells whether 0x1A ended it.
std::vector<std::string> os2_chunks_of(const std::string& input, bool fail_at_end,
                                       bool* ended_by_eof) {
  std::vector<std::string> chunks;
  std::string chunk;
  size_t taken = 0;  // bytes of input taken for the current chunk
  bool pass_next = false;
  *ended_by_eof = false;
  for (char c : input) {
    ++taken;
    if (pass_next) {
      pass_next = false;
    } else if (c == kCarriageReturn) {
      pass_next = true;
      continue;
    } else if (c == kEndOfFile) {
      if (taken == 1) {
        *ended_by_eof = true;
        return chunks;
      }
      chunks.push_back(chunk);
      chunk.clear();
      taken = 0;
      continue;
    }
    chunk += c;
    if (c == '\n' || chunk.size() == kChunkTextSize) {
      chunks.push_back(chunk);
      chunk.clear();
      taken = 0;
    }
  }
  if (!chunk.empty() && !fail_at_end) chunks.push_back(chunk);
  return chunks;
}

std::vector<std::string> read_all(const Script& script, TextMode mode,
                                  ScriptedInput& platform) {
  TextReader reader(platform, mode);
  std::vector<std::string> chunks;
  size_t total = 0;
  for (;;) {
    char chunk[kTextChunkSize];
    std::memset(chunk, 0x7f, sizeof chunk);
    size_t size = reader.next_chunk(chunk);
    FUZZ_CHECK(size <= kChunkTextSize);
    FUZZ_CHECK(chunk[size] == '\0');
    if (size == 0) break;
    const void* line_feed = std::memchr(chunk, '\n', size);
    FUZZ_CHECK(line_feed == nullptr || line_feed == chunk + size - 1);
    // Every chunk takes at least one byte of input, so this ends.
    total += size;
    FUZZ_CHECK(total <= script.input.size());
    chunks.emplace_back(chunk, size);
  }

  // Ended stays ended, without reading again.
  int reads_at_end = platform.reads;
  for (int i = 0; i < 2; ++i) {
    char chunk[kTextChunkSize];
    std::memset(chunk, 0x7f, sizeof chunk);
    FUZZ_CHECK(reader.next_chunk(chunk) == 0);
    FUZZ_CHECK(chunk[0] == '\0');
  }
  FUZZ_CHECK(platform.reads == reads_at_end);
  return chunks;
}

// What the message file holds of the chunks: each up to its first NUL,
// each line feed a carriage return.
std::string message_text_of(const std::vector<std::string>& chunks) {
  std::string text;
  for (const std::string& chunk : chunks) {
    for (char c : chunk.substr(0, chunk.find('\0'))) text += c == '\n' ? '\r' : c;
  }
  return text;
}

// The whole text through a MessageTextReader and a buffer of the script's
// size (on the heap, where the sanitizer sees every byte beyond it),
// written out as write_message does: when less than a quarter is free,
// all but the unfinished chunk's bytes, which move to the front. A few
// bytes stand in the buffer before the text, as the header does.
std::string read_message_text(const Script& script, TextMode mode,
                              ScriptedInput& platform) {
  MessageTextReader reader(platform, mode);
  std::vector<uint8_t> buffer(script.buffer_size);
  const size_t capacity = buffer.size();
  std::string text = "HDR";
  std::memcpy(buffer.data(), text.data(), text.size());
  size_t size = text.size();
  text.clear();
  for (;;) {
    if (capacity - size < capacity / 4) {
      size_t keep = reader.unfinished();
      FUZZ_CHECK(keep < kChunkTextSize && keep <= size);
      text.append(reinterpret_cast<const char*>(buffer.data()), size - keep);
      std::memmove(buffer.data(), buffer.data() + size - keep, keep);
      size = keep;
    }
    bool more = reader.read_text(buffer.data(), capacity, &size);
    FUZZ_CHECK(size <= capacity);
    FUZZ_CHECK(reader.unfinished() < kChunkTextSize && reader.unfinished() <= size);
    if (!more) break;
  }
  FUZZ_CHECK(reader.unfinished() == 0);
  text.append(reinterpret_cast<const char*>(buffer.data()), size);

  // Ended stays ended, without reading again.
  int reads_at_end = platform.reads;
  FUZZ_CHECK(!reader.read_text(buffer.data(), capacity, &size));
  FUZZ_CHECK(platform.reads == reads_at_end);
  return text;
}

}  // namespace
}  // namespace nota

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nota;
  Script script = read_script(data, size);
  const std::string& input = script.input;

  // DOS: the text is everything before the first 0x1A, carriage returns
  // dropped, however the reads fall.
  ScriptedInput dos_input(script);
  std::vector<std::string> dos = read_all(script, TextMode::dos, dos_input);
  std::string expected;
  for (char c : input.substr(0, input.find(kEndOfFile)))
    if (c != kCarriageReturn) expected += c;
  std::vector<std::string> expected_chunks = split_into_chunks(expected);
  if (script.fail_at_end && input.find(kEndOfFile) == std::string::npos)
    expected_chunks = without_unfinished_chunk(expected_chunks);
  FUZZ_CHECK(dos == expected_chunks);
  ScriptedInput dos_text_input(script);
  FUZZ_CHECK(read_message_text(script, TextMode::dos, dos_text_input) ==
             "HDR" + message_text_of(expected_chunks));
  for (const std::string& chunk : dos) {
    FUZZ_CHECK(chunk.find(kCarriageReturn) == std::string::npos);
    FUZZ_CHECK(chunk.find(kEndOfFile) == std::string::npos);
  }

  // OS/2: the chunks depend on the bytes alone, not on the reads.
  ScriptedInput os2_input(script);
  std::vector<std::string> os2 = read_all(script, TextMode::os2, os2_input);
  bool ended_by_eof;
  expected_chunks = os2_chunks_of(input, script.fail_at_end, &ended_by_eof);
  // The reader stops reading at an end-of-file byte that starts a chunk,
  // or at the real end, and at nothing else.
  FUZZ_CHECK(ended_by_eof != os2_input.ended);
  FUZZ_CHECK(os2 == expected_chunks);
  ScriptedInput os2_text_input(script);
  FUZZ_CHECK(read_message_text(script, TextMode::os2, os2_text_input) ==
             "HDR" + message_text_of(expected_chunks));
  FUZZ_CHECK(ended_by_eof != os2_text_input.ended);
  return 0;
}
