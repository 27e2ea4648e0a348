// The real platform: POSIX calls on Linux.
#pragma once

#include "platform/platform.h"

namespace nota {

class PosixPlatform : public Platform {
 public:
  // Ignores SIGXFSZ and SIGPIPE, so that a file size limit or a closed
  // output ends a write with an error we can report instead of killing us.
  // SIGHUP, SIGINT and SIGTERM remove a temporary file being written
  // before they end the run. Closed standard descriptors are opened on
  // /dev/null, so that no file we open takes their place.
  PosixPlatform();

  void write_stdout(const char* data, size_t size) override;
  long read_stdin(uint8_t* data, size_t size) override;
  int64_t now() override;
  LocalTime local_time(int64_t moment) override;
  int remember_directory() override;
  bool return_to_directory(int handle) override;
  bool change_directory(const char* path) override;
  bool list_directory(const std::function<void(const char*, EntryType)>& visit)
      override;
  EntryType entry_type(const char* name) override;
  TailRead read_file_tail(const char* path, uint8_t* out, size_t size) override;
  int create_temporary(std::string* name) override;
  bool write_file(int fd, const uint8_t* data, size_t size) override;
  bool sync_file(int fd) override;
  bool close_file(int fd) override;
  Publish publish_file(const char* from, const char* to) override;
  void remove_file(const char* name) override;
  void sync_current_directory() override;
  PathStatus path_status(const char* path) override;
  bool set_times_to_now(const char* path) override;
  bool set_modification_time(const char* path, int64_t moment) override;
  bool create_empty_file(const char* path) override;
  std::string program_path(const char* argv0) override;
  Rewrite rewrite_file_tail(
      const char* path, size_t size,
      const std::function<bool(uint8_t* tail)>& edit) override;

 private:
  Publish give_name(const char* from, const char* to);
};

}  // namespace nota
