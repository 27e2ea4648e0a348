#include "settings/settings.h"

namespace nota {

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
        return write_over_trailer(settings, tail);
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
