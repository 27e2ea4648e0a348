// The current directory: the run enters the netmail directory (and setup
// tries each typed one) and comes back to where it started.
#pragma once

namespace nota {

// Why a directory can't be made current.
enum class DirectoryProblem {
  missing,          // no such file or directory
  not_a_directory,  // a file of another kind
  denied,           // the user may not enter it (or reach it)
  other,
};

class WorkingDirectory {
 public:
  virtual ~WorkingDirectory() = default;

  // remember_directory returns a handle (or -1) that return_to_directory
  // makes current again, however long its path is; it stays valid to the
  // end of the run. The logic uses them through DirectoryGuard (below).
  virtual int remember_directory() = 0;
  virtual bool return_to_directory(int handle) = 0;
  virtual bool change_directory(const char* path) = 0;
  // Why change_directory(path) failed, for a caller that names the reason.
  virtual DirectoryProblem directory_problem(const char* path) = 0;
  // Where a signal that stops the run and dumps core leaves the core file:
  // the remembered directory `handle`, not the directory current then (the
  // netmail directory, say). Nothing where the system has no core files.
  virtual void set_core_directory(int handle) = 0;
};

// The directory that was current when the guard was made. Once the run
// has tried to leave it (enter), it goes back there on every way out of the
// guard's scope, or earlier through go_back, which tells whether that
// worked.
class DirectoryGuard {
 public:
  explicit DirectoryGuard(WorkingDirectory& directories)
      : directories_(directories), handle_(directories.remember_directory()) {}
  ~DirectoryGuard() {
    if (away_) go_back();
  }
  DirectoryGuard(const DirectoryGuard&) = delete;
  DirectoryGuard& operator=(const DirectoryGuard&) = delete;

  // Makes `path` current; false if it can't be. Either way the guard goes
  // back (a change that failed left nothing to undo, but one more call
  // spares a case).
  bool enter(const char* path) {
    away_ = true;
    return directories_.change_directory(path);
  }

  // Why enter(path) failed.
  DirectoryProblem problem_entering(const char* path) {
    return directories_.directory_problem(path);
  }

  // Makes the remembered directory current again now. False if it can't
  // be (the running user may not enter it any more): the current
  // directory then stays, and the guard doesn't try again.
  bool go_back() {
    away_ = false;
    return directories_.return_to_directory(handle_);
  }

  // The remembered directory, for WorkingDirectory::set_core_directory.
  int handle() const { return handle_; }

 private:
  WorkingDirectory& directories_;
  int handle_;
  bool away_ = false;
};

}  // namespace nota
