#include "settings/settings.h"

#include "edition.h"

namespace nota {

TrailerResult load_settings(ProgramFiles& programs, const ProgramFile& program,
                            Settings* settings) {
  uint8_t trailer[kTrailerSize];
  switch (programs.read_file_tail(program.file.c_str(), trailer, sizeof trailer)) {
    case TailRead::cant_open: return TrailerResult::cant_open;
    case TailRead::too_short: return TrailerResult::bad;
    case TailRead::ok: break;
  }
  return decode_trailer(trailer, settings) ? TrailerResult::ok : TrailerResult::bad;
}

std::vector<std::string> program_files(ProgramFiles& programs,
                                       const ProgramFile& program) {
  std::vector<std::string> files{program.name};
  for (const Edition* edition : kEditions) {
    if (program.started_as == edition->name) continue;
    std::string file = programs.file_for_name(program, edition->name);
    if (!file.empty()) files.push_back(file);
  }
  return files;
}

TrailerResult store_settings(ProgramFiles& programs,
                             const std::vector<std::string>& paths,
                             const Settings& settings, std::string* failed) {
  size_t stopped_at = 0;
  Rewrite result = programs.rewrite_file_tails(
      paths, kTrailerSize,
      [&settings](uint8_t* tail) { return write_over_trailer(settings, tail); },
      &stopped_at);
  if (result != Rewrite::ok && failed != nullptr && stopped_at < paths.size())
    *failed = paths[stopped_at];
  switch (result) {
    case Rewrite::ok: return TrailerResult::ok;
    case Rewrite::cant_open: return TrailerResult::cant_open;
    case Rewrite::rejected: break;
  }
  return TrailerResult::bad;
}

}  // namespace nota
