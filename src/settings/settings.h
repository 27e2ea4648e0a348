// NOTA's three settings live in a 170-byte trailer at the very end of its
// own program file, so both editions, which share the file, share them.
//
// Trailer layout (offsets from its first byte, numbers little-endian):
//   0    2  magic "KV"
//   2   80  netmail directory, NUL-terminated
//  82   80  semaphore path, NUL-terminated; empty disables the semaphore
// 162    8  origin address: zone, net, node, point, 16 bits each
#pragma once

#include <cstddef>
#include <cstdint>

#include "message/node_address.h"
#include "platform/platform.h"

namespace nota {

constexpr size_t kPathFieldSize = 80;
constexpr size_t kMagicOffset = 0;
constexpr size_t kMagicSize = 2;
constexpr size_t kNetmailDirectoryOffset = 2;
constexpr size_t kSemaphorePathOffset = 82;
constexpr size_t kOriginOffset = 162;
constexpr size_t kOriginSize = 8;
constexpr size_t kTrailerSize = 170;
constexpr uint8_t kMagic[kMagicSize] = {'K', 'V'};

static_assert(kMagicSize + 2 * kPathFieldSize + kOriginSize == kTrailerSize,
              "trailer fields add up to 170 bytes");

// The two paths are texts of at most 79 characters, NUL-terminated and
// NUL-filled behind; what a trailer's field holds behind its text is not
// kept here (the write-back leaves those bytes of the file as they are).
struct Settings {
  char netmail_directory[kPathFieldSize] = {};
  char semaphore_path[kPathFieldSize] = {};
  NodeAddress origin;
};

// False when the bytes don't start with the magic; `out` is then untouched.
// A path field without a NUL is cut at 79 characters.
bool decode_trailer(const uint8_t (&trailer)[kTrailerSize], Settings* out);

// The whole trailer, magic included.
void encode_trailer(const Settings& settings, uint8_t (&trailer)[kTrailerSize]);

// Sets a path field to `text` followed by its NUL, keeping the bytes behind
// it. False (and the field unchanged) when the text needs more than 79
// characters.
bool set_path_field(char (&field)[kPathFieldSize], const char* text);

enum class TrailerResult {
  ok,
  cant_open,  // the file can't be opened (or, to store, replaced)
  bad,        // the file holds no trailer
};

// Reads the settings from the trailer of the running program's file.
// Prints nothing; on failure `settings` are untouched.
TrailerResult load_settings(Platform& platform, const ProgramFile& program,
                            Settings* settings);

// Writes the settings into the trailer of the program file at `path`,
// which must still hold one: each text and its NUL over its field, the
// field's bytes behind them as the file has them. Prints nothing; on
// failure the file is unchanged.
TrailerResult store_settings(Platform& platform, const char* path,
                             const Settings& settings);

}  // namespace nota
