/*
 * Tests the two readers of standard input against one table of scripted reads. TextReader must
 * return exactly the chunks a row lists; MessageTextReader must make the text that message_text_of
 * derives from those same chunks, so both are held to the same rules. The second reader runs with
 * several buffer sizes, and read_message_text empties the buffer between reads the way a caller
 * has to, keeping back the bytes of an unfinished chunk. Two further tests cover text placed
 * behind bytes already in the buffer and a read larger than TextReader's block.
 */
#include "message/text_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/fakes/scripted_streams.h"
#include "test_support.h"

namespace nota {
namespace {

using namespace std::string_literals;
using Reads = std::vector<std::string>;
using Chunks = std::vector<std::string>;

// One row serves both readers: `chunks` is what next_chunk returns call by call, without the
// closing NUL, and the message text is worked out from it.
struct TextCase {
  TextMode mode;
  Reads reads;  // what each read of standard input returns
  // Whether standard input fails once the reads are used up, instead of just ending. The
  // unfinished chunk is then lost, so it is not listed in `chunks`.
  bool error_after;
  Chunks chunks;
  const char* why;
};

// Defined before kCases, which copies it: objects of one source file are initialized in the order
// they are defined.
const std::string k200(200, 'x');

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Text of short lines, one chunk each.
Chunks split_lines(const std::string& text) {
  // The text must end in a line feed. Without one, find returns npos, npos + 1 is 0, and `start`
  // would go back to the beginning.
  Chunks chunks;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start) + 1;
    chunks.push_back(text.substr(start, end - start));
    start = end;
  }
  return chunks;
}

// The list is taken by value, so the caller's own stays as it was.
Chunks with(Chunks chunks, const std::string& last) {
  chunks.push_back(last);
  return chunks;
}

// Literals are split after \x1a where a hexadecimal digit follows, since \x takes as many digits
// as it finds; \032 is the same byte and stops after three. The s suffix keeps the bytes behind a
// NUL. Rows turn on the count of 79: 77 x and then yy in the next read fill a chunk, so the 0x1A
// behind them is the first byte of a new one and ends the text. Likewise "abc" and 78 d make 81
// bytes, of which a failed read drops the last two.
const TextCase kCases[] = {
    // clang-format off
    {TextMode::dos, {}, false, {}, "empty input"},
    {TextMode::dos, {"a\nb\n"}, false, {"a\n", "b\n"}, "one chunk per line"},
    {TextMode::dos, {"a\r\nb\r\n"}, false, {"a\n", "b\n"}, "CRLF is LF"},
    {TextMode::dos, {"a\rb\r"}, false, {"ab"}, "every CR dropped"},
    {TextMode::dos, {"a\r\r\nb"}, false, {"a\n", "b"}, "two CRs dropped"},
    {TextMode::dos, {"ab\ncd"}, false, {"ab\n", "cd"}, "no final line feed"},
    {TextMode::dos, {"a\x1a" "b\n"}, false, {"a"}, "0x1A ends the input"},
    {TextMode::dos, {"a\n", "b\x1a", "c"}, false, {"a\n", "b"},
     "0x1A in a later read"},
    {TextMode::dos, {"a\0b\n"s}, false, {"a\0b\n"s},
     "a NUL is a byte of the chunk"},
    {TextMode::dos, {k200 + "\n"}, false,
     {std::string(79, 'x'), std::string(79, 'x'), std::string(42, 'x') + "\n"},
     "a 200-byte line in three chunks"},
    {TextMode::dos, {std::string(79, 'y') + "\n"}, false,
     {std::string(79, 'y'), "\n"}, "79 bytes, then the line feed alone"},
    {TextMode::dos, {"ab", "c\nd"}, false, {"abc\n", "d"},
     "a line across reads"},
    {TextMode::dos, {"\x80\xff\n"}, false, {"\x80\xff\n"}, "high bytes pass"},
    {TextMode::dos, {"abc\nde"}, true, {"abc\n"},
     "a failed read drops its chunk and ends the text"},
    {TextMode::os2, {"a\r\nb\r\n"}, false, {"a\n", "b\n"}, "CRLF is LF"},
    {TextMode::os2, {"a\r\r\nb"}, false, {"a\r\n", "b"},
     "the byte after a dropped CR is kept, even a CR"},
    {TextMode::os2, {"a\r", "\rb"}, false, {"a\rb"}, "also across reads"},
    {TextMode::os2, {"a\r", "bc\x1a" "d\n"}, false, {"abc", "d\n"},
     "only the one byte after it passes"},
    {TextMode::os2, {"a\r\x1a" "b"}, false, {"a\x1a" "b"},
     "0x1A right after a CR is text"},
    {TextMode::os2, {"ab\x1a" "cd\nef\n"}, false, {"ab", "cd\n", "ef\n"},
     "0x1A inside a chunk ends only that chunk"},
    {TextMode::os2, {"a", "b\x1a" "c", "d\ne", "f\n"}, false,
     {"ab", "cd\n", "ef\n"}, "the same bytes in other reads: the same chunks"},
    {TextMode::os2, {"ab\n\x1a" "cd\n"}, false, {"ab\n"},
     "0x1A first in a chunk ends the input"},
    {TextMode::os2, {"ab\n", "\032cd"}, false, {"ab\n"},
     "also at the start of a read"},
    {TextMode::os2, {std::string(79, 'z') + "\032more\n"}, false,
     {std::string(79, 'z')}, "0x1A right after a full chunk ends the input"},
    {TextMode::os2, {"\032cd"}, false, {}, "0x1A first of all"},
    {TextMode::os2, {k200}, false,
     {std::string(79, 'x'), std::string(79, 'x'), std::string(42, 'x')},
     "long line without a line feed"},
    {TextMode::os2, {"abc\nde"}, true, {"abc\n"}, "a failed read"},
    // Longer than the vectors the message text is made in, so that the
    // rules meet bytes deep inside a read.
    {TextMode::dos, {k200 + "abc"}, true, {std::string(79, 'x'), std::string(79, 'x')},
     "a failed read drops the unfinished third chunk of a long line"},
    {TextMode::dos, {std::string(70, 'a') + "\0"s + std::string(20, 'b') + "\nccccc"}, false,
     {std::string(70, 'a') + "\0"s + std::string(8, 'b'), std::string(12, 'b') + "\n", "ccccc"},
     "a NUL deep in a long line"},
    {TextMode::dos, {std::string(100, 'r') + "\r\n" + std::string(60, 's') + "\r\n"}, false,
     {std::string(79, 'r'), std::string(21, 'r') + "\n", std::string(60, 's') + "\n"},
     "carriage returns deep in the text"},
    {TextMode::os2, {std::string(158, 'z') + "\x1a" "tail\n"}, false,
     {std::string(79, 'z'), std::string(79, 'z')},
     "0x1A after two full chunks ends the input"},
    {TextMode::os2, {std::string(100, 'x') + "\x1a" + std::string(100, 'y') + "\n"}, false,
     {std::string(79, 'x'), std::string(21, 'x'), std::string(79, 'y'),
      std::string(21, 'y') + "\n"},
     "0x1A deep in a chunk ends only that chunk"},
    {TextMode::os2, {std::string(90, 'p') + "\r\r" + std::string(90, 'q')}, false,
     {std::string(79, 'p'), std::string(11, 'p') + "\r" + std::string(67, 'q'),
      std::string(23, 'q')},
     "the byte after a dropped CR, deep in the text"},
    // Where the last line feed of a long run stands decides where the
    // chunks after it fall.
    {TextMode::os2, {repeated("a\nb\n", 20) + std::string(77, 'x'), "yy\x1a" "z\n"}, false,
     with(split_lines(repeated("a\nb\n", 20)), std::string(77, 'x') + "yy"),
     "0x1A first in a chunk behind many short lines"},
    {TextMode::dos, {std::string(70, 'x') + "\n" + std::string(9, 'y')}, true,
     {std::string(70, 'x') + "\n"}, "a failed read behind a line feed late in a run"},
    {TextMode::dos, {"abc", std::string(78, 'd')}, true, {"abc" + std::string(76, 'd')},
     "a failed read, a chunk begun in the read before"},
    // clang-format on
};

// What the message file holds of chunks: each up to its first NUL, each
// line feed a carriage return.
std::string message_text_of(const Chunks& chunks) {
  std::string text;
  for (const std::string& chunk : chunks) {
    // Without a NUL, find returns npos and the whole chunk is kept. With one, the line feed behind
    // it goes too: "a", NUL, "b\n" leaves just "a".
    std::string kept = chunk.substr(0, chunk.find('\0'));
    for (char& c : kept)
      if (c == '\n') c = '\r';
    // A carriage return that the OS/2 rules let through stays one, so the chunk "a\r\n" ends up as
    // "a\r\r".
    text += kept;
  }
  return text;
}

// Reads the whole text with a MessageTextReader into a buffer of
// `capacity` bytes, written out as write_message does: when less than a
// quarter is free, all but the unfinished chunk's bytes.
std::string read_message_text(ScriptedStreams& console, TextMode mode, size_t capacity) {
  MessageTextReader reader(console, mode);
  std::vector<uint8_t> buffer(capacity);
  std::string text;
  size_t size = 0;
  // The count bounds the loop, so a reader that never reported the end could not hang the test.
  for (int guard = 0; guard < 1000; ++guard) {
    // This also guarantees room for the next read. At most 78 bytes can be unfinished, as the 79th
    // completes a chunk, so even a buffer of 80 has two bytes free afterwards.
    if (capacity - size < capacity / 4) {
      // These bytes must stay in the buffer: a failed read takes them back by lowering `size`,
      // which it could not do once they were written out.
      size_t keep = reader.unfinished();
      EXPECT_LE(keep, size);
      text.append(reinterpret_cast<const char*>(buffer.data()), size - keep);
      // memmove, because the two ranges overlap when more bytes are kept than were written out.
      std::memmove(buffer.data(), buffer.data() + size - keep, keep);
      size = keep;
    }
    // False does not mean that nothing came: a read holding 0x1A adds the text before it and
    // returns false in the same call. So what is left in the buffer is appended after the loop.
    if (!reader.read_text(buffer.data(), capacity, &size)) break;
  }
  EXPECT_EQ(reader.unfinished(), 0u) << "an ended text leaves nothing unfinished";
  text.append(reinterpret_cast<const char*>(buffer.data()), size);
  // The reader returns at once here, without reading or changing `size`.
  EXPECT_FALSE(reader.read_text(buffer.data(), capacity, &size))
      << "an ended text stays ended";
  return text;
}

TEST(TextReader, Table) {
  for (const TextCase& row : kCases) {
    SCOPED_TRACE(row.why);
    ScriptedStreams console;
    console.stdin_reads = row.reads;
    console.stdin_error = row.error_after;
    TextReader reader(console, row.mode);
    Chunks chunks;
    char chunk[kTextChunkSize];
    // The longest row has 41 chunks, so 100 rounds are enough for all of them and still stop a
    // reader that never ends.
    for (int guard = 0; guard < 100; ++guard) {
      size_t size = reader.next_chunk(chunk);
      ASSERT_EQ(chunk[size], '\0');
      // Only the end of the text gives 0. An empty line still counts its line feed, so it gives 1.
      if (size == 0) break;
      // Built with its size, so that a NUL inside the chunk does not cut it short.
      chunks.emplace_back(chunk, size);
    }
    EXPECT_EQ(chunks, row.chunks);
    EXPECT_EQ(reader.next_chunk(chunk), 0u) << "an ended text stays ended";
  }
}

TEST(MessageTextReader, Table) {
  // The same rows, as the text the message file holds, through a buffer
  // as large as the program's and through one barely larger than a chunk.
  for (size_t capacity : {size_t{65536}, size_t{80}, size_t{97}}) {
    for (const TextCase& row : kCases) {
      SCOPED_TRACE(row.why);
      SCOPED_TRACE("buffer of " + std::to_string(capacity) + " bytes");
      ScriptedStreams console;
      console.stdin_reads = row.reads;
      console.stdin_error = row.error_after;
      EXPECT_EQ(read_message_text(console, row.mode, capacity),
                message_text_of(row.chunks));
    }
  }
}

TEST(MessageTextReader, ReadsAfterTheTextBehindIt) {
  // The bytes already in the buffer stay, and the text goes behind them.
  ScriptedStreams console;
  console.stdin_reads = {"one\ntwo"};
  MessageTextReader reader(console, TextMode::dos);
  uint8_t buffer[64] = {'H', 'D', 'R'};
  size_t size = 3;
  // The 3 bytes of "HDR" stay, "one\n" becomes "one\r", and "two" waits for the rest of its chunk.
  EXPECT_TRUE(reader.read_text(buffer, sizeof buffer, &size));
  EXPECT_EQ(reader.unfinished(), 3u) << "two, not yet a whole chunk";
  // Input that ends without failing completes the chunk: "two" stays in the buffer and `size`
  // stays at 10.
  EXPECT_FALSE(reader.read_text(buffer, sizeof buffer, &size));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), size), "HDRone\rtwo");
}

TEST(TextReader, BlocksLargerThanOneReadKeepTheirBytes) {
  // 10,000 bytes in one read of standard input: more than the reader's
  // block, so the reader must come back for the rest.
  std::string line(9999, 'q');
  ScriptedStreams console;
  // The block holds 4096 bytes, so this takes three fills: 4096, 4096 and 1808. The first block
  // ends inside a chunk, after 51 full ones (4029 bytes) and 67 bytes of the next, which must go
  // on in the second block without a gap.
  console.stdin_reads = {line + "\n"};
  TextReader reader(console, TextMode::os2);
  std::string all;
  char chunk[kTextChunkSize];
  while (size_t size = reader.next_chunk(chunk)) all.append(chunk, size);
  // Joined together, the chunks must give back every byte in order, the line feed included.
  EXPECT_EQ(all, line + "\n");
}

}  // namespace
}  // namespace nota
