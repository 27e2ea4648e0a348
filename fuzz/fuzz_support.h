// Shared pieces of the fuzz targets: a check that stops the run where a
// property fails, and a platform that touches nothing outside the process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "settings/settings.h"

// A failed property is a finding like a crash: libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                               \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__,        \
                   __LINE__, #condition);                                   \
      std::abort();                                                         \
    }                                                                       \
  } while (false)

namespace nota {

// Every call fails or does nothing; standard output is kept in `output`.
// A target overrides the calls its code under test needs.
class SealedPlatform : public Platform {
 public:
  void write_stdout(const char* data, size_t size) override {
    output.append(data, size);
  }
  long read_stdin(uint8_t*, size_t) override { return 0; }
  int64_t now() override { return 0; }
  LocalTime local_time(int64_t) override { return LocalTime(); }
  int remember_directory() override { return -1; }
  bool return_to_directory(int) override { return false; }
  bool change_directory(const char*) override { return false; }
  bool list_directory(
      const std::function<void(const char*, EntryType)>&) override {
    return false;
  }
  EntryType entry_type(const char*) override { return EntryType::unknown; }
  TailRead read_file_tail(const char*, uint8_t*, size_t) override {
    return TailRead::cant_open;
  }
  int create_temporary(std::string*) override { return -1; }
  bool write_file(int, const uint8_t*, size_t) override { return false; }
  bool sync_file(int) override { return false; }
  bool close_file(int) override { return false; }
  Publish publish_file(const char*, const char*) override {
    return Publish::failed;
  }
  void remove_file(const char*) override {}
  void sync_current_directory() override {}
  PathStatus path_status(const char*) override { return PathStatus(); }
  bool set_times_to_now(const char*) override { return false; }
  bool set_modification_time(const char*, int64_t) override { return false; }
  bool create_empty_file(const char*) override { return false; }
  std::string program_path(const char* argv0) override { return argv0; }
  Rewrite rewrite_file_tail(const char*, size_t,
                            const std::function<bool(uint8_t*)>&) override {
    return Rewrite::cant_open;
  }

  std::string output;
};

// Whether two settings hold the same bytes, also behind each text's NUL.
inline bool same_bytes(const Settings& a, const Settings& b) {
  return std::memcmp(a.netmail_directory, b.netmail_directory,
                     kPathFieldSize) == 0 &&
         std::memcmp(a.semaphore_path, b.semaphore_path, kPathFieldSize) ==
             0 &&
         a.origin == b.origin;
}

}  // namespace nota
