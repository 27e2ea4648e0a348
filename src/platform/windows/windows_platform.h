// The platform on Windows, built with mingw-w64 for x64 and 32-bit x86:
// what the files of this folder share. Private to them (and to nothing
// else: the logic sees Platform only).
//
// One code page throughout, the OEM one, as DOS and OS/2 programs had it
// and as FidoNet texts use it: the arguments come from the wide command
// line in that code page, and settings are bytes that reach the file
// system through the narrow functions, switched to it, as they stand. The
// program's own file is named by the system in UTF-16 and opened that way,
// so a folder that the code page can't spell still holds a working
// program. Descriptors handed to the logic are indexes into a table of
// handles.
//
// The files, one concern each: console.cc (output, input, the arguments
// from the wide command line), clock.cc, directory.cc (the current
// directory, its listing), files.cc (temporary files, their naming and
// flush, stale ones), state_file.cc, process.cc (the process's settings,
// its end, native_platform), program_file.cc (the program's own file, its
// other names, its old copies), trailer_rewrite.cc (rewrite_file_tails)
// and paths.cc (the code page's names, setup's test of a path, the
// semaphore's needs).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace nota::windows {

// A handle that this layer opened (a file's, a token's), closed on every
// way out of its owner's scope or earlier: reset() where nobody asks how
// the close went, close() where it counts (a close reports a write that
// the system held back). release() hands it on unclosed, receive() lets a
// call hand a new one out through a pointer.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // A failed open gives INVALID_HANDLE_VALUE, a failed token call null.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  // True when it closed, or there was none to close.
  [[nodiscard]] bool close() {
    if (!valid()) return true;
    return ::CloseHandle(release()) != 0;
  }
  void reset() { (void)close(); }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  HANDLE* receive() {
    reset();
    return &handle_;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A search that FindFirstFile or FindFirstFileEx began, ended on every way
// out of its owner's scope.
class SearchHandle {
 public:
  explicit SearchHandle(HANDLE handle) : handle_(handle) {}
  ~SearchHandle() {
    if (valid()) ::FindClose(handle_);
  }
  SearchHandle(const SearchHandle&) = delete;
  SearchHandle& operator=(const SearchHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Seconds since 1970-01-01 00:00 UTC as a FILETIME, and back (clock.cc).
FILETIME file_time_of(int64_t moment);
int64_t moment_of(const FILETIME& ft);

// Text in the OEM code page, which the narrow file functions take here,
// and back (paths.cc).
std::wstring wide_of(const char* text);
std::string oem_of(const std::wstring& wide);

// The directory part of a path and its last name (paths.cc).
std::wstring directory_of(const std::wstring& path);
std::wstring base_name_of(const std::wstring& path);

// The full path of `path` (empty if it has none), worked out from the name
// alone (paths.cc).
std::wstring full_path_of(const std::wstring& path);

// The whole of `data` written, the exact `size` bytes at `offset` read
// (files.cc).
bool write_all(HANDLE handle, const void* data, size_t size);
bool read_exactly(HANDLE handle, void* out, size_t size, int64_t offset);

// A file that the system removes when its last handle closes, also when
// the process is ended by force: a temporary file until it is finished
// (files.cc).
bool set_delete_on_close(HANDLE handle, bool remove);

// A temporary name, with the clock's milliseconds (files.cc).
std::string unique_name();

// Whether a temporary file last written then is a killed run's leftover
// by its age (files.cc).
bool is_stale(const FILETIME& last_write);

// Removes the stale temporary files in `dir` (files.cc).
void remove_stale_in(const std::wstring& dir);

// Where a replaced program waits until no run uses it any more: a hidden
// name beside the program's own, one for each program name, so a later
// run finds it with one call (program_file.cc).
std::wstring old_copy_of(const std::wstring& program);

// An old copy that still runs when the next write-back needs its name is
// moved aside to one of these: the old name with a number of this run
// before ".old" (renaming a running program is allowed, removing it is
// not). A later run removes them with the old copy (program_file.cc).
std::wstring moved_copy_of(const std::wstring& program, unsigned long number);

// Whether `name`, as the directory spells it, is the old copy of the
// program named `base`, or one of its copies moved aside
// (program_file.cc).
bool is_old_copy_name(const std::wstring& name, const std::wstring& base);

// The table behind the descriptors the logic holds. A handle stays open
// until close_file, or until the process ends, which takes an unfinished
// temporary file along.
struct OpenFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool temporary = false;  // removed by the system if we end unfinished
};

class WindowsPlatform : public Platform {
 public:
  WindowsPlatform();

  void write_stdout(const char* data, size_t size) override;
  long read_stdin(uint8_t* data, size_t size) override;
  int64_t now() override;
  LocalTime local_time(int64_t moment) override;
  int remember_directory() override;
  bool return_to_directory(int handle) override;
  bool change_directory(const char* path) override;
  DirectoryProblem directory_problem(const char* path) override;
  void set_core_directory(int handle) override;
  PathForm normalize_full_path(char* path) override;
  bool list_directory(const std::function<void(const char*, EntryType)>& visit) override;
  EntryType entry_type(const char* name) override;
  TailResult read_file_tail(const char* path, uint8_t* out, size_t size) override;
  bool read_file_head(const char* name, uint8_t* out, size_t size) override;
  int create_temporary(std::string* name) override;
  bool write_file(int fd, const uint8_t* data, size_t size) override;
  bool sync_file(int fd) override;
  bool close_file(int fd) override;
  Publish publish_file(const char* from, const char* to) override;
  void remove_file(const char* name) override;
  void remove_stale_temporary(const char* name) override;
  void sync_current_directory() override;
  bool update_state_file(const char* name, uint8_t* bytes, size_t size,
                         const std::function<size_t(uint8_t*, size_t)>& update) override;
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
  TailResult rewrite_file_tails(const std::vector<std::string>& paths, size_t size,
                                const std::function<bool(uint8_t* tail)>& edit,
                                size_t* failed) override;
  std::string twin_file(const ProgramFile& program, const char* name) override;

 private:
  // The UTF-16 name of a path the logic hands back: a path this layer gave
  // it (the program's own file, the files of its other names) exactly as
  // the system named it, anything else as OEM bytes (paths.cc).
  std::wstring wide_path(const char* path) const;
  // The OEM form of `wide` for the logic, remembered for wide_path
  // (paths.cc).
  std::string hand_out(const std::wstring& wide);
  HANDLE handle_of(int fd) const;

  std::vector<OpenFile> files_;
  std::vector<std::wstring> directories_;
  std::vector<std::pair<std::string, std::wstring>> handed_out_;
  // The arguments as arguments() handed them out, and as typed.
  std::vector<std::pair<std::string, std::wstring>> arguments_;
};

}  // namespace nota::windows
