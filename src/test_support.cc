/*
 * Gives each test a directory of its own and makes it current, then supplies helpers that build
 * and take apart files and byte strings. SetUp fills start_ and dir_; path() and the file helpers
 * join relative names onto dir_, and TearDown needs both to step out and delete. The free
 * functions work on the whole paths or bytes they are given. A failed ASSERT in a helper returns
 * from that helper alone, so the calling test runs on unless it checks.
 */
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "message/serial.h"

namespace nota {

namespace fs = std::filesystem;

namespace {

// Whatever a test took away, the owner gets back before the directory is
// read, so all of it goes.
void open_up(const fs::path& dir) {
  std::error_code error;
  // This comes before the listing, since a directory without read permission can't be listed.
  // Errors are dropped: a failed iterator equals the end, so the loop doesn't run.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    // is_directory follows links, so the second test keeps the walk from changing modes outside
    // the tree.
    if (entry.is_directory(error) && !entry.is_symlink(error)) open_up(entry.path());
  }
}

}  // namespace

void TempDirTest::SetUp() {
  start_ = fs::current_path().string();
  const char* base = std::getenv("TMPDIR");
  fs::path parent = base != nullptr ? fs::path(base) : fs::temp_directory_path();
  std::random_device entropy;
  std::mt19937_64 random(entropy());
  for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
    fs::path candidate = parent / ("nota-test-" + std::to_string(random() % 1000000000));
    std::error_code error;
    // For a name already taken this returns false, so dir_ stays empty and the next number is
    // tried.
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

std::string TempDirTest::path(const std::string& name) const {
  return (fs::path(dir_) / name).string();
}

void TempDirTest::write_file(const std::string& name, const std::string& bytes) const {
  std::ofstream out(name[0] == '/' ? name : path(name), std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good());
}

std::string TempDirTest::read_file(const std::string& name) const {
  std::ifstream in(name[0] == '/' ? name : path(name), std::ios::binary);
  std::stringstream bytes;
  // A file that can't be opened gives "", just as an empty one does.
  bytes << in.rdbuf();
  return bytes.str();
}

void TempDirTest::make_dir(const std::string& name) const {
  std::error_code error;
  ASSERT_TRUE(fs::create_directory(name[0] == '/' ? name : path(name), error))
      << name << ": " << error.message();
}

std::vector<std::string> TempDirTest::list(const std::string& dir) const {
  std::vector<std::string> names;
  std::error_code error;
  // `dir` isn't joined to dir_: a relative one counts from the current directory. One that can't
  // be read gives an empty list.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> TempDirTest::list_netmail(const std::string& dir) const {
  std::vector<std::string> names = list(dir);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) {
                               uint32_t serial;
                               return name == kSerialFileName ||
                                      parse_serial_name(name.c_str(), &serial);
                             }),
              names.end());
  return names;
}

std::string TempDirTest::serial_state(const std::string& dir, bool remove) const {
  std::string digits;
  for (const std::string& name : list(dir)) {
    uint32_t serial;
    if (name != kSerialFileName && !parse_serial_name(name.c_str(), &serial)) continue;
    // The lock file's name adds no digits but is removed like the rest. Several state names give
    // their digits in sorted order with blanks between, so such a result equals no single serial.
    if (name != kSerialFileName)
      digits += (digits.empty() ? "" : " ") + name.substr(name.size() - 8);
    if (remove) fs::remove(dir + "/" + name);
  }
  return digits;
}

std::string path_field(const std::string& text, const std::string& rest, char last) {
  std::string field = text + '\0' + rest;
  // Pads or cuts to 80 bytes: "/net" takes bytes 0 to 3, its NUL byte 4, and NULs run on to the
  // end.
  field.resize(80, '\0');
  field[79] = last;
  return field;
}

std::string origin_bytes(const NodeAddress& origin) {
  std::string bytes;
  // The order is part of the layout. Net 5020 is 0x139C and becomes the bytes 9C 13.
  for (uint16_t number : {origin.zone, origin.net, origin.node, origin.point}) {
    bytes += static_cast<char>(number & 0xff);
    bytes += static_cast<char>(number >> 8);
  }
  return bytes;
}

std::string trailer_bytes(const std::string& netmail_field,
                          const std::string& semaphore_field, const std::string& origin) {
  return "KV" + netmail_field + semaphore_field + origin;
}

std::string message_serial(const std::string& message) {
  const size_t line = message.find("\x01MSGID: ");
  if (line == std::string::npos) return "";
  const size_t end = message.find('\r', line);
  const size_t blank = message.rfind(' ', end);
  // A distance of 9 leaves exactly eight characters between the last blank and the carriage
  // return. Without a serial, as in "MSGID: 1:2/3", the blank found is the tag's own and the
  // distance is 6.
  if (end == std::string::npos || blank < line || end - blank != 9) return "";
  return message.substr(blank + 1, 8);
}

std::string message_text(const std::string& message) {
  size_t at = 190;
  if (message.size() < at) return "";
  for (;;) {
    bool control = false;
    // FMPT and FLAGS have their first byte in octal because a hexadecimal escape would take the F
    // as another digit.
    for (const char* line :
         {"\x01INTL ", "\x01MSGID: ", "\001FMPT ", "\x01TOPT ", "\001FLAGS "})
      control = control || message.compare(at, std::strlen(line), line) == 0;
    const size_t end = message.find('\r', at);
    // The first line that is no control line starts the text; later ones aren't examined.
    if (!control || end == std::string::npos) return message.substr(at);
    at = end + 1;
  }
}

std::string real_path(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  return error ? path : resolved.string();
}

std::string current_directory() {
  std::error_code error;
  fs::path current = fs::current_path(error);
  return error ? "" : current.string();
}

uint16_t le16(const std::string& bytes, size_t offset) {
  // char may be signed, so each byte goes through uint8_t first; otherwise 0x81 would fill the
  // high byte with ones. at() throws when either byte is past the end.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(offset)) |
                               (static_cast<uint8_t>(bytes.at(offset + 1)) << 8));
}

namespace {

// File times and the system clock may count from different moments, but
// from whole seconds apart (1970 and 1601 or 2174, say): two readings taken
// together, rounded to the second, give the difference exactly.
std::chrono::seconds file_clock_ahead() {
  const auto file_now = fs::file_time_type::clock::now().time_since_epoch();
  const auto system_now = std::chrono::system_clock::now().time_since_epoch();
  // The system clock is read second, so equal clocks differ by slightly less than zero; round
  // gives 0 where floor would give -1.
  return std::chrono::round<std::chrono::seconds>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(file_now) -
      std::chrono::duration_cast<std::chrono::nanoseconds>(system_now));
}

}  // namespace

int64_t modification_time(const std::string& path) {
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(path, error);
  if (error) return -1;
  // With the file clock 100 seconds ahead, a file time of 1100.7 gives 1100 - 100 = 1000.
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count() -
         file_clock_ahead().count();
}

void set_modification_time(const std::string& path, int64_t seconds) {
  const fs::file_time_type time(std::chrono::duration_cast<fs::file_time_type::duration>(
      std::chrono::seconds(seconds) + file_clock_ahead()));
  std::error_code error;
  fs::last_write_time(path, time, error);
  ASSERT_FALSE(error) << path << ": " << error.message();
}

unsigned mode_of(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return 0;
  // The mask keeps the set-id and sticky bits too, so 02770 comes back whole.
  return static_cast<unsigned>(status.permissions() & fs::perms::mask);
}

void set_mode(const std::string& path, unsigned mode) {
  std::error_code error;
  fs::permissions(path, static_cast<fs::perms>(mode) & fs::perms::mask, error);
  ASSERT_FALSE(error) << path << ": " << error.message();
}

bool name_exists(const std::string& path) {
  std::error_code error;
  // Looks at the link itself, not its target. An error, such as a parent that can't be entered,
  // also counts as no name.
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

}  // namespace nota
