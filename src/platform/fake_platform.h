// The platform that tests and fuzz targets hand to the logic: it scripts
// standard input and the clock, keeps what is printed, and makes single
// calls fail on request. Every other call fails and touches nothing
// outside the process, unless the fake is given a real platform to pass
// it on to (a test that works on real files says so).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace nota {

// A program file read and named by one path, as a test hands it over.
inline ProgramFile program_file_at(const std::string& path) {
  return ProgramFile{path, path, ""};
}

class FakePlatform : public Platform {
 public:
  explicit FakePlatform(Platform* real = nullptr) : real_(real) {}

  void write_stdout(const char* data, size_t size) override;
  long read_stdin(uint8_t* data, size_t size) override;
  int64_t now() override { return clock; }
  LocalTime local_time(int64_t moment) override;
  int remember_directory() override;
  bool return_to_directory(int handle) override;
  bool change_directory(const char* path) override;
  DirectoryProblem directory_problem(const char* path) override;
  void set_core_directory(int handle) override;
  // The real platform's test; without one, a path starting with "/".
  PathForm take_full_path(char* path) override;
  bool list_directory(const std::function<void(const char*, EntryType)>& visit) override;
  EntryType entry_type(const char* name) override;
  TailRead read_file_tail(const char* path, uint8_t* out, size_t size) override;
  bool read_file_head(const char* name, uint8_t* out, size_t size) override;
  int create_temporary(std::string* name) override;
  bool write_file(int fd, const uint8_t* data, size_t size) override;
  bool sync_file(int fd) override;
  bool close_file(int fd) override;
  Publish publish_file(const char* from, const char* to) override;
  void remove_file(const char* name) override;
  void remove_stale_temporary(const char* name) override;
  void sync_current_directory() override;
  // Fails without touching the file when fail_state_file is set.
  bool update_state_file(const char* name, uint8_t* bytes, size_t size,
                         const std::function<size_t(uint8_t*, size_t)>& update) override;
  // Fails without touching a file when fail_state_file is set.
  StateUpdate update_named_state(const char* lock_name, NamedState& state) override;
  PathStatus path_status(const char* path) override;
  bool set_times_to_now(const char* path) override;
  bool set_modification_time(const char* path, int64_t moment) override;
  bool create_empty_file(const char* path) override;
  std::vector<std::string> arguments(int argc, char** argv) override;
  bool argument_spelled_exactly(size_t index) override;
  ProgramFile own_program(const char* argv0) override;
  ProgramFile program_file(const char* path) override;
  std::string file_beside(const ProgramFile& program, const char* name) override;
  void remove_old_copies(const std::vector<std::string>& programs) override;
  void remove_unfinished_files() override;
  Rewrite rewrite_file_tails(const std::vector<std::string>& paths, size_t size,
                             const std::function<bool(uint8_t* tail)>& edit,
                             size_t* failed) override;
  // The real platform's; without one, none.
  std::string file_for_name(const ProgramFile& program, const char* name) override;

  std::string output;
  // Each element is what one read of standard input returns; a read after
  // the last one returns 0, or -1 when stdin_error is set.
  std::vector<std::string> stdin_reads;
  bool stdin_error = false;
  int64_t clock = 0x2a;
  bool fail_sync = false;
  bool fail_close = false;
  bool fail_state_file = false;
  // Names that another program "creates" just before we publish.
  std::vector<std::string> taken_before_publish;
  std::vector<std::string> published;
  // Called after each publish that went through, with the new name: what
  // another program does right after (a tosser's scan, say).
  std::function<void(const char* name)> after_publish;

 private:
  Platform* real_;
  size_t next_read_ = 0;
};

}  // namespace nota
