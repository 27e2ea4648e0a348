/*
 * Lets a test steer the program's logic by scripting standard input, collecting output and forcing
 * chosen calls to fail. Nearly every other call goes to the platform given at construction, which
 * is borrowed and must outlive the fake. Without one, calls that need the system report failure or
 * do nothing, while the purely textual ones answer from their arguments. Tests set the public
 * fields before the logic runs and read the output and published names afterwards; reading input
 * and publishing use up their scripts as they go.
 */
#include "platform/fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace nota {

void FakePlatform::write_stdout(const char* data, size_t size) {
  output.append(data, size);
}

// Hands out at most one script element per call, so a test decides where reads break. With
// "abcdef" and a size of 4, the first call returns 4 and leaves "ef"; the next returns 2 and moves
// on. An empty element returns 0, which a caller can't tell from the end of input.
long FakePlatform::read_stdin(uint8_t* data, size_t size) {
  if (next_read_ == stdin_reads.size()) return stdin_error ? -1 : 0;
  std::string& read = stdin_reads[next_read_];
  size_t take = std::min(size, read.size());
  std::memcpy(data, read.data(), take);
  if (take == read.size()) {
    ++next_read_;
  } else {
    // The rest stays at the front of the same element, so next_read_ must not advance here. This
    // changes stdin_reads itself: a test can't compare the script with its original afterwards.
    read.erase(0, take);
  }
  return static_cast<long>(take);
}

// Without a real platform the result is a default LocalTime whatever the moment, so the clock
// field has no effect on it.
LocalTime FakePlatform::local_time(int64_t moment) {
  return real_ != nullptr ? real_->local_time(moment) : LocalTime();
}

int FakePlatform::remember_directory() {
  return real_ != nullptr ? real_->remember_directory() : -1;
}

bool FakePlatform::return_to_directory(int handle) {
  return real_ != nullptr && real_->return_to_directory(handle);
}

bool FakePlatform::change_directory(const char* path) {
  return real_ != nullptr && real_->change_directory(path);
}

DirectoryProblem FakePlatform::directory_problem(const char* path) {
  return real_ != nullptr ? real_->directory_problem(path) : DirectoryProblem::other;
}

void FakePlatform::set_core_directory(int handle) {
  if (real_ != nullptr) real_->set_core_directory(handle);
}

// Without a real platform the path is left unchanged; an empty one is not_full, since its first
// byte is the terminator.
PathForm FakePlatform::take_full_path(char* path) {
  if (real_ != nullptr) return real_->take_full_path(path);
  return path[0] == '/' ? PathForm::full : PathForm::not_full;
}

bool FakePlatform::list_directory(
    const std::function<void(const char*, EntryType)>& visit) {
  return real_ != nullptr && real_->list_directory(visit);
}

EntryType FakePlatform::entry_type(const char* name) {
  return real_ != nullptr ? real_->entry_type(name) : EntryType::other;
}

TailRead FakePlatform::read_file_tail(const char* path, uint8_t* out, size_t size) {
  return real_ != nullptr ? real_->read_file_tail(path, out, size) : TailRead::cant_open;
}

bool FakePlatform::read_file_head(const char* name, uint8_t* out, size_t size) {
  return real_ != nullptr && real_->read_file_head(name, out, size);
}

int FakePlatform::create_temporary(std::string* name) {
  return real_ != nullptr ? real_->create_temporary(name) : -1;
}

bool FakePlatform::write_file(int fd, const uint8_t* data, size_t size) {
  return real_ != nullptr && real_->write_file(fd, data, size);
}

bool FakePlatform::sync_file(int fd) {
  // The flag is tested first, so a forced failure never reaches the real flush.
  return !fail_sync && real_ != nullptr && real_->sync_file(fd);
}

bool FakePlatform::close_file(int fd) {
  // The real close runs before fail_close is looked at: a forced failure still releases the
  // descriptor, as the caller won't close it again.
  bool closed = real_ != nullptr && real_->close_file(fd);
  return !fail_close && closed;
}

Publish FakePlatform::publish_file(const char* from, const char* to) {
  // Returns before the loop, so a fake without a real platform creates no files and keeps its list
  // of taken names.
  if (real_ == nullptr) return Publish::failed;
  for (const std::string& name : taken_before_publish) {
    // "x": created here, never an existing file emptied.
    if (std::FILE* theirs = std::fopen(name.c_str(), "wx")) {
      std::fputs("theirs", theirs);
      std::fclose(theirs);
    }
  }
  // Cleared so that the names are taken for one attempt only; a retry under another name meets no
  // new rival.
  taken_before_publish.clear();
  Publish result = real_->publish_file(from, to);
  if (result == Publish::ok) {
    // Recorded before the hook runs, so the hook already finds the new name in the list. Failed
    // and name_taken attempts leave no entry.
    published.push_back(to);
    if (after_publish) after_publish(to);
  }
  return result;
}

void FakePlatform::remove_file(const char* name) {
  if (real_ != nullptr) real_->remove_file(name);
}

void FakePlatform::remove_stale_temporary(const char* name) {
  if (real_ != nullptr) real_->remove_stale_temporary(name);
}

void FakePlatform::sync_current_directory() {
  if (real_ != nullptr) real_->sync_current_directory();
}

bool FakePlatform::update_state_file(
    const char* name, uint8_t* bytes, size_t size,
    const std::function<size_t(uint8_t*, size_t)>& update) {
  return !fail_state_file && real_ != nullptr &&
         real_->update_state_file(name, bytes, size, update);
}

StateUpdate FakePlatform::update_named_state(const char* lock_name, NamedState& state) {
  if (fail_state_file) return StateUpdate::failed;
  return real_ != nullptr ? real_->update_named_state(lock_name, state)
                          : StateUpdate::failed;
}

PathStatus FakePlatform::path_status(const char* path) {
  return real_ != nullptr ? real_->path_status(path) : PathStatus();
}

bool FakePlatform::set_times_to_now(const char* path) {
  return real_ != nullptr && real_->set_times_to_now(path);
}

bool FakePlatform::set_modification_time(const char* path, int64_t moment) {
  return real_ != nullptr && real_->set_modification_time(path, moment);
}

bool FakePlatform::create_empty_file(const char* path) {
  return real_ != nullptr && real_->create_empty_file(path);
}

std::vector<std::string> FakePlatform::arguments(int argc, char** argv) {
  if (real_ != nullptr) return real_->arguments(argc, argv);
  return std::vector<std::string>(argv, argv + argc);
}

bool FakePlatform::argument_spelled_exactly(size_t index) {
  // Unlike the other yes-or-no calls, this one is true without a real platform, because
  // arguments() then returns argv unaltered.
  return real_ == nullptr || real_->argument_spelled_exactly(index);
}

ProgramFile FakePlatform::own_program(const char* argv0) {
  if (real_ != nullptr) return real_->own_program(argv0);
  return ProgramFile{argv0, argv0, argv0};
}

ProgramFile FakePlatform::program_file(const char* path) {
  if (real_ != nullptr) return real_->program_file(path);
  return ProgramFile{path, path, path};
}

std::string FakePlatform::file_beside(const ProgramFile& program, const char* name) {
  return real_ != nullptr ? real_->file_beside(program, name) : name;
}

void FakePlatform::remove_old_copies(const std::vector<std::string>& programs) {
  if (real_ != nullptr) real_->remove_old_copies(programs);
}

void FakePlatform::remove_unfinished_files() {
  if (real_ != nullptr) real_->remove_unfinished_files();
}

Rewrite FakePlatform::rewrite_file_tails(const std::vector<std::string>& paths,
                                         size_t size,
                                         const std::function<bool(uint8_t* tail)>& edit,
                                         size_t* failed) {
  if (real_ != nullptr) return real_->rewrite_file_tails(paths, size, edit, failed);
  // Blames the first path, index 0, without calling edit; callers that don't need the index may
  // pass null.
  if (failed != nullptr) *failed = 0;
  return Rewrite::cant_open;
}

std::string FakePlatform::file_for_name(const ProgramFile& program, const char* name) {
  return real_ != nullptr ? real_->file_for_name(program, name) : "";
}

}  // namespace nota
