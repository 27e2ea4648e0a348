#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace nota {
namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::chmod(path, 0700);
  return ::remove(path);
}

}  // namespace

void TempDirTest::SetUp() {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  start_ = cwd;
  const char* base = ::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/nota-test-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  dir_ = name.data();
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
}

void TempDirTest::TearDown() {
  EXPECT_EQ(::chdir(start_.c_str()), 0);
  ::nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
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
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

long FakePlatform::read_stdin(uint8_t* data, size_t size) {
  if (next_read_ == stdin_reads.size()) return stdin_error ? -1 : 0;
  std::string& read = stdin_reads[next_read_];
  size_t take = std::min(size, read.size());
  std::memcpy(data, read.data(), take);
  if (take == read.size()) {
    ++next_read_;
  } else {
    read.erase(0, take);
  }
  return static_cast<long>(take);
}

bool FakePlatform::write_file(int fd, const uint8_t* data, size_t size) {
  if (write_budget >= 0) {
    if (static_cast<long>(size) > write_budget) {
      PosixPlatform::write_file(fd, data, static_cast<size_t>(write_budget));
      write_budget = 0;
      return false;
    }
    write_budget -= static_cast<long>(size);
  }
  return PosixPlatform::write_file(fd, data, size);
}

bool FakePlatform::sync_file(int fd) {
  return !fail_sync && PosixPlatform::sync_file(fd);
}

bool FakePlatform::close_file(int fd) {
  bool closed = PosixPlatform::close_file(fd);
  return !fail_close && closed;
}

Publish FakePlatform::publish_file(const char* from, const char* to) {
  for (const std::string& name : taken_before_publish) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      ::write(fd, "theirs", 6);
      ::close(fd);
    }
  }
  taken_before_publish.clear();
  Publish result = PosixPlatform::publish_file(from, to);
  if (result == Publish::ok) published.push_back(to);
  return result;
}

}  // namespace nota
