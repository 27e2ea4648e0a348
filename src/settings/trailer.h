// The settings trailer: the 170 bytes at the very end of NOTA's program
// file that hold its three settings. This file is the one definition of
// their layout. The program and nota-settings take it from here
// (settings.h loads and stores the trailer through the platform layer),
// and so does the trailer tool (tools/nota_trailer.cc), which appends a
// trailer for the build, the install and the tests. Its size and magic
// are repeated only where C++ can't reach: the Debian package's
// maintainer scripts (debian/nota.preinst, nota.postinst, nota.postrm),
// which carry the bytes over with POSIX tools, debian/rules (which takes
// the trailer off before dh_dwz), and the shell suites (tests/lib.sh's
// trailer_size, the package and ZIP tests). Nothing here touches a file.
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

// True when the last kTrailerSize of the `size` bytes at `bytes` are a
// trailer: there are that many, and the magic starts them. Only the magic
// tells a trailer; what its fields hold is not looked at.
[[nodiscard]] bool holds_trailer(const uint8_t* bytes, size_t size);

// False when the bytes don't start with the magic; `out` is then untouched.
// A path field without a NUL is cut at 79 characters.
[[nodiscard]] bool decode_trailer(const uint8_t (&trailer)[kTrailerSize], Settings* out);

// The whole trailer, magic included.
void encode_trailer(const Settings& settings, uint8_t (&trailer)[kTrailerSize]);

// Writes the settings over the kTrailerSize bytes at `trailer`, as setup
// stores them: each text and its NUL over its field, the field's bytes
// behind them as they were, and the origin. False (and nothing written)
// when the bytes don't start with the magic.
[[nodiscard]] bool write_over_trailer(const Settings& settings, uint8_t* trailer);

// Sets a path field to `text` followed by its NUL, keeping the bytes behind
// it. False (and the field unchanged) when the text needs more than 79
// characters.
[[nodiscard]] bool set_path_field(char (&field)[kPathFieldSize], const char* text);

}  // namespace nota
