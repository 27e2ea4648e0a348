// Shared pieces for the tests: a fresh temporary directory, and a fake
// platform for failures that can't be caused for real.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/platform_posix.h"

namespace nota {

// Each test gets a fresh directory, made current; TearDown goes back to the
// directory the test started in and removes the temporary one.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write_file(const std::string& name, const std::string& bytes) const;
  std::string read_file(const std::string& name) const;
  // The names in a directory, sorted.
  std::vector<std::string> list(const std::string& dir) const;

  std::string dir_;
  std::string start_;
};

// A platform that works on the real file system but lets a test script
// standard input, the clock and failures of single calls.
class FakePlatform : public PosixPlatform {
 public:
  void write_stdout(const char* data, size_t size) override {
    output.append(data, size);
  }
  long read_stdin(uint8_t* data, size_t size) override;
  int64_t now() override { return clock; }
  bool write_file(int fd, const uint8_t* data, size_t size) override;
  bool sync_file(int fd) override;
  bool close_file(int fd) override;
  Publish publish_file(const char* from, const char* to) override;

  std::string output;
  // Each element is what one read of standard input returns; a read after
  // the last one returns 0, or -1 when stdin_error is set.
  std::vector<std::string> stdin_reads;
  bool stdin_error = false;
  int64_t clock = 0x2a;
  // Bytes the file writes may take in all before they fail; -1 for no limit.
  long write_budget = -1;
  bool fail_sync = false;
  bool fail_close = false;
  // Names that another program "creates" just before we publish.
  std::vector<std::string> taken_before_publish;
  std::vector<std::string> published;

 private:
  size_t next_read_ = 0;
};

}  // namespace nota
