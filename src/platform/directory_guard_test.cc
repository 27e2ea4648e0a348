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

TEST_F(DirectoryGuardTest, GoesBackOnEveryWayOutOnce) {
  make_dir("net");
  const struct {
    const char* enter;  // nullptr: the guard is never used to leave
    bool go_back;       // early, before the scope ends
    bool fail_return;
    int returns;
    const char* current_after;  // in the test's directory; "" for itself
    const char* why;
  } rows[] = {
      {"net", false, false, 1, "", "entered: back when the scope ends"},
      {"missing", false, false, 1, "",
       "a failed enter changed nothing; the guard goes back all the same"},
      {"net", true, false, 1, "", "back early: nothing more when the scope ends"},
      {nullptr, false, false, 0, "", "never left: no return at all"},
      {"net", true, true, 1, "net", "a failed return is told, and not tried again"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::current_path(dir_);
    CountedReturns directories;
    directories.fail_return = row.fail_return;
    {
      DirectoryGuard start(directories);
      if (row.enter != nullptr) {
        EXPECT_EQ(start.enter(path(row.enter).c_str()),
                  fs::is_directory(path(row.enter)));
      }
      if (row.go_back) {
        EXPECT_EQ(start.go_back(), !row.fail_return);
      }
    }
    EXPECT_EQ(directories.returns, row.returns);
    EXPECT_EQ(current_directory(),
              row.current_after[0] == '\0' ? dir_ : path(row.current_after));
  }
}

}  // namespace
}  // namespace nota
