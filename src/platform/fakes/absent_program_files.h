// Program files that aren't there, for tests and fuzz targets that replace
// the one call they look at: a read is cant_open, a rewrite cant_replace,
// and each program is named by its path as given, with no twins.
#pragma once

#include <string>
#include <vector>

#include "platform/program_files.h"

namespace nota {

// A program file read and named by one path, as a test hands it over.
inline ProgramFile program_file_at(const std::string& path) {
  return ProgramFile{path, path, ""};
}

class AbsentProgramFiles : public ProgramFiles {
 public:
  ProgramFile own_program(const char* argv0) override {
    return ProgramFile{argv0, argv0, argv0};
  }
  ProgramFile program_file(const char* path) override {
    return ProgramFile{path, path, path};
  }
  std::string file_beside(const ProgramFile&, const char* name) override { return name; }
  std::string twin_file(const ProgramFile&, const char*) override { return ""; }
  void remove_old_copies(const std::vector<std::string>&) override {}
  TailResult read_file_tail(const char*, uint8_t*, size_t) override {
    return TailResult::cant_open;
  }
  TailResult rewrite_file_tails(const std::vector<std::string>&, size_t,
                                const std::function<bool(uint8_t*)>&,
                                size_t* failed) override {
    if (failed != nullptr) *failed = 0;
    return TailResult::cant_replace;
  }
};

}  // namespace nota
