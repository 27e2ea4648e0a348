/*
 * Carries the settings between memory and the trailer that ends a program file. Loading decodes
 * the last kTrailerSize bytes of the running program's file; storing passes rewrite_file_tails a
 * callback that writes over the tail bytes it is given. The list program_files builds is in the
 * order store_settings needs, the own file first.
 */
#include "settings/settings.h"

#include "edition.h"

namespace nota {

TailResult load_settings(ProgramFiles& programs, const ProgramFile& program,
                         Settings* settings) {
  uint8_t trailer[kTrailerSize];
  const TailResult read =
      programs.read_file_tail(program.open_path.c_str(), trailer, sizeof trailer);
  if (read != TailResult::ok) return read;
  return decode_trailer(trailer, settings) ? TailResult::ok : TailResult::rejected;
}

std::vector<std::string> program_files(ProgramFiles& programs,
                                       const ProgramFile& program) {
  std::vector<std::string> files{program.shown_path};
  for (const Edition* edition : kEditions) {
    if (program.started_as == edition->name) continue;
    std::string file = programs.twin_file(program, edition->name);
    if (!file.empty()) files.push_back(file);
  }
  return files;
}

TailResult store_settings(ProgramFiles& programs, const std::vector<std::string>& paths,
                          const Settings& settings, std::string* failed) {
  size_t stopped_at = 0;
  TailResult result = programs.rewrite_file_tails(
      paths, kTrailerSize,
      [&settings](uint8_t* tail) { return write_over_trailer(settings, tail); },
      &stopped_at);
  // The index is tested first, so a stopped_at that names no entry leaves `failed` as it was.
  if (result != TailResult::ok && failed != nullptr && stopped_at < paths.size())
    *failed = paths[stopped_at];
  return result;
}

}  // namespace nota
