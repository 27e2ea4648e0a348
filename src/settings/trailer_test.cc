/*
 * Checks the trailer's bytes against expected strings built separately, so that layout, byte order
 * and padding are compared byte for byte. The cases cover decoding and encoding, the length limit
 * of a path field, finding a trailer at the end of a buffer, and writing over one in place.
 */
#include "settings/trailer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

namespace nota {
namespace {

const std::string kOrigin = origin_bytes({1, 2, 5, 1});

std::string text_of(const uint8_t (&trailer)[kTrailerSize]) {
  // The length is given because the trailer holds NUL bytes, at which a plain C string would stop.
  return std::string(reinterpret_cast<const char*>(trailer), kTrailerSize);
}

TEST(Trailer, EncodesEveryByteAndRoundTrips) {
  std::string bytes =
      trailer_bytes(path_field("D:\\MAIL", "OLD"), path_field("C:\\NET\\NEW.NOW"),
                    std::string("\x01\x00\x02\x00\x05\x00\x01\x00", 8));
  uint8_t in[kTrailerSize];
  std::memcpy(in, bytes.data(), kTrailerSize);
  Settings settings;
  ASSERT_TRUE(decode_trailer(in, &settings));
  EXPECT_EQ(settings.origin, (NodeAddress{1, 2, 5, 1}));
  EXPECT_STREQ(settings.netmail_directory, "D:\\MAIL");
  uint8_t out[kTrailerSize];
  encode_trailer(settings, out);
  const std::string expected =
      trailer_bytes(path_field("D:\\MAIL"), path_field("C:\\NET\\NEW.NOW"),
                    std::string("\x01\x00\x02\x00\x05\x00\x01\x00", 8));
  EXPECT_EQ(text_of(out), expected)
      << "a text is held as a text: what stood behind its NUL is not";
}

TEST(Trailer, PathFieldsTakeAtMost79Characters) {
  Settings settings;
  // 79 characters and the NUL fill the field's 80 bytes exactly.
  ASSERT_TRUE(set_path_field(settings.netmail_directory, std::string(79, 'n').c_str()));
  EXPECT_EQ(std::strlen(settings.netmail_directory), 79u);
  EXPECT_FALSE(set_path_field(settings.netmail_directory, std::string(80, 'm').c_str()));
  EXPECT_EQ(std::string(settings.netmail_directory), std::string(79, 'n'))
      << "a refused text changes nothing";
}

TEST(Trailer, FoundByTheMagic170BytesBeforeTheEnd) {
  const std::string trailer = trailer_bytes(path_field("/n"), path_field(""), kOrigin);
  // The magic must stand exactly 170 bytes before the end. One "x" behind the trailer moves that
  // place on to the "V", so the trailer is no longer found.
  const struct {
    std::string bytes;
    bool holds;
    const char* why;
  } rows[] = {
      {trailer, true, "a trailer alone"},
      {std::string(300, 'K') + trailer, true, "bytes of any kind before it"},
      {"KV" + std::string(168, '\xff'), true, "only the magic is looked at"},
      {trailer + "x", false, "a byte behind it"},
      {"kv" + trailer.substr(2), false, "the magic in the wrong case"},
      {trailer.substr(0, kTrailerSize - 1), false, "one byte short"},
      {"", false, "no bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(holds_trailer(reinterpret_cast<const uint8_t*>(row.bytes.data()),
                            row.bytes.size()),
              row.holds);
  }
}

TEST(Trailer, WritingOverKeepsWhatStandsBehindEachText) {
  const std::string old_netmail = path_field("C:\\AN\\OLDER\\NETMAIL", "", 'z');
  // The old semaphore field holds 80 characters and no NUL. The new text of 79 with its NUL covers
  // all of it, so no old byte may remain there.
  std::string bytes =
      trailer_bytes(old_netmail, std::string(80, 's'), origin_bytes({9, 9, 9, 9}));
  Settings settings;
  ASSERT_TRUE(set_path_field(settings.netmail_directory, "D:\\NET"));
  ASSERT_TRUE(set_path_field(settings.semaphore_path, std::string(79, 'n').c_str()));
  settings.origin = NodeAddress{1, 2, 5, 1};
  ASSERT_TRUE(write_over_trailer(settings, reinterpret_cast<uint8_t*>(&bytes[0])));
  // "D:\NET" and its NUL take 7 bytes, so the old netmail field must go on unchanged from its
  // index 7.
  EXPECT_EQ(bytes, trailer_bytes(std::string("D:\\NET") + '\0' + old_netmail.substr(7),
                                 std::string(79, 'n') + '\0', kOrigin));

  // Only the second byte of the magic is wrong here, so a check of the first alone would let the
  // write through.
  std::string foreign = "KX" + bytes.substr(2);
  const std::string before = foreign;
  EXPECT_FALSE(write_over_trailer(settings, reinterpret_cast<uint8_t*>(&foreign[0])));
  EXPECT_EQ(foreign, before) << "no magic, nothing written";
}

}  // namespace
}  // namespace nota
