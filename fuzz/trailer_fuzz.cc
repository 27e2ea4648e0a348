// The settings trailer: decode_trailer and encode_trailer on any 170 bytes,
// load_settings on a program file whose tail holds them, set_path_field on
// any text.
//
// Input layout:
//   bytes 0-169  the trailer (an input shorter than that is padded with
//                NUL bytes and makes a file too short to hold one)
//   byte 170     what reading the file's tail gives: 0 ok, 1 can't open,
//                2 too short (modulo 3; ok when the byte is missing)
//   the rest     a text for set_path_field, up to its first NUL
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "settings/settings.h"

namespace nota {
namespace {

constexpr char kProgramPath[] = "/opt/fido/nota";

Settings sentinel_settings() {
  Settings settings;
  std::memset(settings.netmail_directory, 0xee, kPathFieldSize);
  std::memset(settings.semaphore_path, 0xdd, kPathFieldSize);
  settings.origin = {0xa5a5, 0x5a5a, 0xc3c3, 0x3c3c};
  return settings;
}

class TrailerFile : public AbsentProgramFiles {
 public:
  TrailerFile(const uint8_t (&tail)[kTrailerSize], TailResult result)
      : tail_(tail), result_(result) {}

  TailResult read_file_tail(const char* path, uint8_t* out, size_t size) override {
    FUZZ_CHECK(std::strcmp(path, kProgramPath) == 0);
    FUZZ_CHECK(size == kTrailerSize);
    ++reads;
    // A failed read may leave anything in the buffer.
    std::memset(out, 'K', size);
    if (result_ == TailResult::ok) std::memcpy(out, tail_, size);
    return result_;
  }

  int reads = 0;

 private:
  const uint8_t (&tail_)[kTrailerSize];
  TailResult result_;
};

void check_decode(const uint8_t (&trailer)[kTrailerSize]) {
  bool has_magic = trailer[0] == 'K' && trailer[1] == 'V';
  Settings settings = sentinel_settings();
  bool decoded = decode_trailer(trailer, &settings);
  FUZZ_CHECK(decoded == has_magic);
  if (!decoded) {
    FUZZ_CHECK(same_bytes(settings, sentinel_settings()));
    return;
  }
  FUZZ_CHECK(settings.netmail_directory[kPathFieldSize - 1] == '\0');
  FUZZ_CHECK(settings.semaphore_path[kPathFieldSize - 1] == '\0');

  // Writing the settings back gives the same bytes, but that each path
  // field holds its text (at most 79 bytes) and NUL bytes behind it.
  uint8_t encoded[kTrailerSize];
  std::memset(encoded, 0x77, sizeof encoded);
  encode_trailer(settings, encoded);
  for (size_t offset : {kNetmailDirectoryOffset, kSemaphorePathOffset}) {
    size_t text =
        strnlen(reinterpret_cast<const char*>(trailer + offset), kPathFieldSize - 1);
    for (size_t i = 0; i < kPathFieldSize; ++i)
      FUZZ_CHECK(encoded[offset + i] == (i < text ? trailer[offset + i] : 0));
  }
  FUZZ_CHECK(std::memcmp(encoded, trailer, kNetmailDirectoryOffset) == 0);
  FUZZ_CHECK(std::memcmp(encoded + kOriginOffset, trailer + kOriginOffset, kOriginSize) ==
             0);
  // And what has been written reads back as it was.
  Settings again = sentinel_settings();
  FUZZ_CHECK(decode_trailer(encoded, &again));
  FUZZ_CHECK(same_bytes(again, settings));
}

void check_load(const uint8_t (&trailer)[kTrailerSize], TailResult read) {
  TrailerFile programs(trailer, read);
  Settings settings = sentinel_settings();
  const TailResult result =
      load_settings(programs, program_file_at(kProgramPath), &settings);
  FUZZ_CHECK(programs.reads == 1);

  Settings decoded = sentinel_settings();
  bool has_trailer = read == TailResult::ok && decode_trailer(trailer, &decoded);
  if (has_trailer) {
    FUZZ_CHECK(result == TailResult::ok);
    FUZZ_CHECK(same_bytes(settings, decoded));
    return;
  }
  FUZZ_CHECK(same_bytes(settings, sentinel_settings()));
  FUZZ_CHECK(result == (read == TailResult::cant_open ? TailResult::cant_open
                                                      : TailResult::rejected));
}

void check_set_path_field(const uint8_t (&trailer)[kTrailerSize],
                          const std::string& text) {
  char field[kPathFieldSize];
  std::memcpy(field, trailer + kNetmailDirectoryOffset, kPathFieldSize);
  char before[kPathFieldSize];
  std::memcpy(before, field, kPathFieldSize);
  bool stored = set_path_field(field, text.c_str());
  FUZZ_CHECK(stored == (text.size() < kPathFieldSize));
  if (!stored) {
    FUZZ_CHECK(std::memcmp(field, before, kPathFieldSize) == 0);
    return;
  }
  FUZZ_CHECK(std::memcmp(field, text.c_str(), text.size() + 1) == 0);
  // The bytes behind the NUL stay what the field held.
  FUZZ_CHECK(std::memcmp(field + text.size() + 1, before + text.size() + 1,
                         kPathFieldSize - text.size() - 1) == 0);
}

}  // namespace
}  // namespace nota

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nota;
  uint8_t trailer[kTrailerSize] = {};
  std::memcpy(trailer, data, std::min(size, kTrailerSize));

  TailResult read = TailResult::ok;
  if (size < kTrailerSize) {
    read = TailResult::rejected;
  } else if (size > kTrailerSize) {
    static const TailResult kReads[] = {TailResult::ok, TailResult::cant_open,
                                        TailResult::rejected};
    read = kReads[data[kTrailerSize] % 3];
  }
  std::string text;
  if (size > kTrailerSize + 1) {
    std::string rest(reinterpret_cast<const char*>(data + kTrailerSize + 1),
                     size - kTrailerSize - 1);
    text = rest.c_str();
  }

  check_decode(trailer);
  check_load(trailer, read);
  check_set_path_field(trailer, text);
  return 0;
}
