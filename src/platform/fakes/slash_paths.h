// Paths for fuzz targets and tests that touch no file: a full path is one
// that starts with "/", kept as typed; the semaphore's calls fail and find
// nothing.
#pragma once

#include "platform/paths.h"

namespace nota {

class SlashPaths : public Paths {
 public:
  PathForm normalize_full_path(char* path) override {
    return path[0] == '/' ? PathForm::full : PathForm::not_full;
  }
  PathStatus path_status(const char*) override { return PathStatus(); }
  bool set_times_to_now(const char*) override { return false; }
  bool set_modification_time(const char*, int64_t) override { return false; }
  bool create_empty_file(const char*) override { return false; }
};

}  // namespace nota
