// Shared pieces for the tests: a fresh temporary directory made current for
// each test, and the fake platform for failures that can't be caused for
// real.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"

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

}  // namespace nota
