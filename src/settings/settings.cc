#include "settings/settings.h"

#include <cstring>

#include "bytes.h"

namespace nota {
namespace {

bool has_magic(const uint8_t* trailer) {
  return std::memcmp(trailer + kMagicOffset, kMagic, kMagicSize) == 0;
}

// The text at the start of a field, cut at 79 characters, NUL-filled.
void decode_text(const uint8_t* field, char (&text)[kPathFieldSize]) {
  const void* nul = std::memchr(field, '\0', kPathFieldSize - 1);
  size_t size = nul != nullptr ? static_cast<const uint8_t*>(nul) - field
                               : kPathFieldSize - 1;
  std::memset(text, 0, kPathFieldSize);
  std::memcpy(text, field, size);
}

}  // namespace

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

void encode_trailer(const Settings& settings,
                    uint8_t (&trailer)[kTrailerSize]) {
  std::memcpy(trailer + kMagicOffset, kMagic, kMagicSize);
  std::memcpy(trailer + kNetmailDirectoryOffset, settings.netmail_directory,
              kPathFieldSize);
  std::memcpy(trailer + kSemaphorePathOffset, settings.semaphore_path,
              kPathFieldSize);
  uint8_t* origin = trailer + kOriginOffset;
  put_le16(origin, settings.origin.zone);
  put_le16(origin + 2, settings.origin.net);
  put_le16(origin + 4, settings.origin.node);
  put_le16(origin + 6, settings.origin.point);
}

bool set_path_field(char (&field)[kPathFieldSize], const char* text) {
  size_t size = std::strlen(text);
  if (size >= kPathFieldSize) return false;
  std::memcpy(field, text, size + 1);
  return true;
}

TrailerResult load_settings(Platform& platform, const ProgramFile& program,
                            Settings* settings) {
  uint8_t trailer[kTrailerSize];
  switch (platform.read_file_tail(program.file.c_str(), trailer, sizeof trailer)) {
    case TailRead::cant_open:
      return TrailerResult::cant_open;
    case TailRead::too_short:
      return TrailerResult::bad;
    case TailRead::ok:
      break;
  }
  return decode_trailer(trailer, settings) ? TrailerResult::ok : TrailerResult::bad;
}

TrailerResult store_settings(Platform& platform, const char* path,
                             const Settings& settings) {
  Rewrite result = platform.rewrite_file_tail(
      path, kTrailerSize, [&settings](uint8_t* tail) {
        if (!has_magic(tail)) return false;
        uint8_t trailer[kTrailerSize];
        encode_trailer(settings, trailer);
        for (size_t offset : {kNetmailDirectoryOffset, kSemaphorePathOffset}) {
          const uint8_t* field = trailer + offset;
          const void* nul = std::memchr(field, '\0', kPathFieldSize);
          size_t used = nul != nullptr
                            ? static_cast<const uint8_t*>(nul) - field + 1
                            : kPathFieldSize;
          std::memcpy(tail + offset, field, used);
        }
        std::memcpy(tail + kOriginOffset, trailer + kOriginOffset, kOriginSize);
        return true;
      });
  switch (result) {
    case Rewrite::ok:
      return TrailerResult::ok;
    case Rewrite::cant_open:
      return TrailerResult::cant_open;
    case Rewrite::rejected:
      break;
  }
  return TrailerResult::bad;
}

}  // namespace nota
