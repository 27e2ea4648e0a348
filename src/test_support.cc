#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace nota {

namespace fs = std::filesystem;

namespace {

// Whatever a test took away, the owner gets back before the directory is
// read, so all of it goes.
void open_up(const fs::path& dir) {
  std::error_code error;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    if (entry.is_directory(error) && !entry.is_symlink(error)) open_up(entry.path());
  }
}

}  // namespace

void TempDirTest::SetUp() {
  start_ = fs::current_path().string();
  const char* base = std::getenv("TMPDIR");
  fs::path parent = base != nullptr ? fs::path(base) : fs::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
    fs::path candidate = parent / ("nota-test-" + std::to_string(random() % 1000000000));
    std::error_code error;
    if (fs::create_directory(candidate, error)) dir_ = candidate.string();
  }
  ASSERT_FALSE(dir_.empty()) << "no temporary directory in " << parent;
  fs::current_path(dir_);
}

void TempDirTest::TearDown() {
  std::error_code error;
  fs::current_path(start_, error);
  EXPECT_FALSE(error) << error.message();
  open_up(dir_);
  fs::remove_all(dir_, error);
}

void TempDirTest::write_file(const std::string& name,
                             const std::string& bytes) const {
  std::ofstream out(name[0] == '/' ? name : path(name), std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good());
}

std::string TempDirTest::read_file(const std::string& name) const {
  std::ifstream in(name[0] == '/' ? name : path(name), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> TempDirTest::list(const std::string& dir) const {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace nota
