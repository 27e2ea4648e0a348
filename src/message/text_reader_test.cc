#include "message/text_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace nota {
namespace {

using namespace std::string_literals;
using Reads = std::vector<std::string>;
using Chunks = std::vector<std::string>;

struct TextCase {
  TextMode mode;
  Reads reads;  // what each read of standard input returns
  bool error_after;
  Chunks chunks;
  const char* why;
};

const std::string k200(200, 'x');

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
    // clang-format on
};

TEST(TextReader, Table) {
  for (const TextCase& row : kCases) {
    SCOPED_TRACE(row.why);
    FakePlatform platform;
    platform.stdin_reads = row.reads;
    platform.stdin_error = row.error_after;
    TextReader reader(platform, row.mode);
    Chunks chunks;
    char chunk[kTextChunkSize];
    for (int guard = 0; guard < 100; ++guard) {
      size_t size = reader.next_chunk(chunk);
      ASSERT_EQ(chunk[size], '\0');
      if (size == 0) break;
      chunks.emplace_back(chunk, size);
    }
    EXPECT_EQ(chunks, row.chunks);
    EXPECT_EQ(reader.next_chunk(chunk), 0u) << "an ended text stays ended";
  }
}

TEST(TextReader, BlocksLargerThanOneReadKeepTheirBytes) {
  // 10,000 bytes in one read of standard input: more than the reader's
  // block, so the reader must come back for the rest.
  std::string line(9999, 'q');
  FakePlatform platform;
  platform.stdin_reads = {line + "\n"};
  TextReader reader(platform, TextMode::os2);
  std::string all;
  char chunk[kTextChunkSize];
  while (size_t size = reader.next_chunk(chunk)) all.append(chunk, size);
  EXPECT_EQ(all, line + "\n");
}

}  // namespace
}  // namespace nota
