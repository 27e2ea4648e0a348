/*
 * Turns the trailer's 170 bytes into Settings and back, and writes settings over a trailer already
 * in memory. Reading and overwriting both check the magic before they touch their target. The
 * overwrite goes through a full encoding first, then copies only the parts that may change.
 */
#include "settings/trailer.h"

#include <cstring>

#include "bytes.h"

namespace nota {
namespace {

bool has_magic(const uint8_t* trailer) {
  return std::memcmp(trailer + kMagicOffset, kMagic, kMagicSize) == 0;
}

// The text at the start of a field, cut at 79 characters, NUL-filled.
void decode_text(const uint8_t* field, char (&text)[kPathFieldSize]) {
  // Looks at 79 bytes only, so a field without a NUL gives 79 characters and the 80th byte of
  // `text` stays NUL from the memset.
  const void* nul = std::memchr(field, '\0', kPathFieldSize - 1);
  size_t size =
      nul != nullptr ? static_cast<const uint8_t*>(nul) - field : kPathFieldSize - 1;
  std::memset(text, 0, kPathFieldSize);
  std::memcpy(text, field, size);
}

}  // namespace

bool holds_trailer(const uint8_t* bytes, size_t size) {
  // The size is tested first; with fewer than 170 bytes the subtraction would point before the
  // buffer.
  return size >= kTrailerSize && has_magic(bytes + size - kTrailerSize);
}

bool decode_trailer(const uint8_t (&trailer)[kTrailerSize], Settings* out) {
  if (!has_magic(trailer)) return false;
  decode_text(trailer + kNetmailDirectoryOffset, out->netmail_directory);
  decode_text(trailer + kSemaphorePathOffset, out->semaphore_path);
  const uint8_t* origin = trailer + kOriginOffset;
  out->origin.zone = get_le16(origin);
  out->origin.net = get_le16(origin + 2);
  out->origin.node = get_le16(origin + 4);
  out->origin.point = get_le16(origin + 6);
  return true;
}

void encode_trailer(const Settings& settings, uint8_t (&trailer)[kTrailerSize]) {
  std::memcpy(trailer + kMagicOffset, kMagic, kMagicSize);
  std::memcpy(trailer + kNetmailDirectoryOffset, settings.netmail_directory,
              kPathFieldSize);
  std::memcpy(trailer + kSemaphorePathOffset, settings.semaphore_path, kPathFieldSize);
  uint8_t* origin = trailer + kOriginOffset;
  put_le16(origin, settings.origin.zone);
  put_le16(origin + 2, settings.origin.net);
  put_le16(origin + 4, settings.origin.node);
  put_le16(origin + 6, settings.origin.point);
}

// The caller vouches for 170 writable bytes at `trailer`; no size is passed to check.
bool write_over_trailer(const Settings& settings, uint8_t* trailer) {
  if (!has_magic(trailer)) return false;
  uint8_t encoded[kTrailerSize];
  encode_trailer(settings, encoded);
  for (size_t offset : {kNetmailDirectoryOffset, kSemaphorePathOffset}) {
    const uint8_t* field = encoded + offset;
    const void* nul = std::memchr(field, '\0', kPathFieldSize);
    // The NUL counts as used: "D:\NET" writes 7 bytes and leaves the field's other 73 alone.
    size_t used =
        nul != nullptr ? static_cast<const uint8_t*>(nul) - field + 1 : kPathFieldSize;
    std::memcpy(trailer + offset, field, used);
  }
  std::memcpy(trailer + kOriginOffset, encoded + kOriginOffset, kOriginSize);
  return true;
}

bool set_path_field(char (&field)[kPathFieldSize], const char* text) {
  size_t size = std::strlen(text);
  // Exactly 80 characters is already too many, because the copy below takes the NUL along.
  if (size >= kPathFieldSize) return false;
  std::memcpy(field, text, size + 1);
  return true;
}

}  // namespace nota
