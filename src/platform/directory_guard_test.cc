#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "test_support.h"

namespace nota {
namespace {

namespace fs = std::filesystem;

// The real directories, with the returns counted and made to fail on
// request.
class CountedReturns : public WorkingDirectory {
 public:
  int remember_directory() override { return real_.remember_directory(); }
  bool return_to_directory(int handle) override {
    ++returns;
    return !fail_return && real_.return_to_directory(handle);
  }
  bool change_directory(const char* path) override {
    return real_.change_directory(path);
  }
  DirectoryProblem directory_problem(const char* path) override {
    return real_.directory_problem(path);
  }
  void set_core_directory(int handle) override { real_.set_core_directory(handle); }

  int returns = 0;
  bool fail_return = false;

 private:
  WorkingDirectory& real_ = native_platform();
};

class DirectoryGuardTest : public TempDirTest {};

// Where the platform's current directory is, as the calls that name a
// file in it see it: "net" holds a file that the test's directory lacks.
TEST_F(DirectoryGuardTest, GoesBackOnEveryWayOutOnce) {
  make_dir("net");
  write_file("net/in-net", "");
  const struct {
    const char* enter;  // nullptr: the guard is never used to leave
    bool go_back;       // early, before the scope ends
    bool fail_return;
    int returns;
    bool in_net_after;  // else in the test's directory
    const char* why;
  } rows[] = {
      {"net", false, false, 1, false, "entered: back when the scope ends"},
      {"missing", false, false, 1, false,
       "a failed enter changed nothing; the guard goes back all the same"},
      {"net", true, false, 1, false, "back early: nothing more when the scope ends"},
      {nullptr, false, false, 0, false, "never left: no return at all"},
      {"net", true, true, 1, true, "a failed return is told, and not tried again"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::current_path(dir_);
    CountedReturns directories;
    directories.fail_return = row.fail_return;
    int handle = -1;
    {
      DirectoryGuard start(directories);
      handle = start.handle();
      if (row.enter != nullptr) {
        EXPECT_EQ(start.enter(path(row.enter).c_str()),
                  fs::is_directory(path(row.enter)));
      }
      if (row.go_back) {
        EXPECT_EQ(start.go_back(), !row.fail_return);
      }
    }
    EXPECT_EQ(directories.returns, row.returns);
    EXPECT_EQ(native_platform().entry_type("in-net"),
              row.in_net_after ? EntryType::regular : EntryType::other);
    // The next row starts where this one did.
    if (row.fail_return) native_platform().return_to_directory(handle);
  }
}

}  // namespace
}  // namespace nota
