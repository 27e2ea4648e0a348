// The current directory, which DOS keeps per drive and for every program
// at once, and the listing of the current one with 4Eh and 4Fh.

#include <cstring>

#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"

namespace nota::dos {

FoundEntry found;

namespace {

EntryType type_of(uint8_t found_attributes) {
  if (found_attributes & kDirectory) return EntryType::directory;
  if (found_attributes & kVolume) return EntryType::other;
  if (found_attributes & (kHidden | kSystem)) return EntryType::hidden;
  return EntryType::regular;
}

}  // namespace

// A run remembers its starting place once or twice (setup, message);
// the last slot takes any more.
int DosPlatform::remember_directory() {
  if (remembered_count_ < kRememberedSlots) ++remembered_count_;
  Location& location = remembered_[remembered_count_ - 1];
  location.set = true;
  location.drive = current_drive();
  if (!directory_of(location.drive, location.path)) return -1;
  return remembered_count_ - 1;
}

bool DosPlatform::return_to_directory(int handle) {
  if (handle < 0 || handle >= remembered_count_) return false;
  const Location& location = remembered_[handle];
  for (Location& other : other_drives) {
    if (other.set && other.drive != location.drive) change_to(other.path);
  }
  select_drive(location.drive);
  if (current_drive() != location.drive) return false;
  return change_to(location.path + 2);
}

// "X:PATH" makes drive X current, then PATH its current directory.
bool DosPlatform::change_directory(const char* path) {
  if (path[0] != '\0' && path[1] == ':') {
    int drive = (path[0] | 0x20) - 'a';
    if (drive < 0 || drive >= 26) return false;
    Location& other = other_drives[drive];
    if (!other.set) {
      if (!directory_of(drive, other.path)) return false;
      other.drive = drive;
      other.set = true;
    }
    select_drive(drive);
    if (current_drive() != drive) return false;
    path += 2;
    if (path[0] == '\0') return true;
  }
  return change_to(path);
}

DirectoryProblem DosPlatform::directory_problem(const char* path) {
  uint8_t found_attributes = 0;
  if (!attributes(path, &found_attributes)) return DirectoryProblem::missing;
  if ((found_attributes & kDirectory) == 0) return DirectoryProblem::not_a_directory;
  return DirectoryProblem::other;
}

void DosPlatform::set_core_directory(int) {}

bool DosPlatform::list_directory(
    const std::function<void(const char* name, EntryType type)>& visit) {
  Registers r;
  r.ax = 0x4e00;
  r.cx = kHidden | kSystem | kDirectory;
  r.dx = near("*.*");
  bool more = int21(r);
  while (more) {
    if (std::strcmp(found.name, ".") != 0 && std::strcmp(found.name, "..") != 0)
      visit(found.name, type_of(found.attributes));
    r = Registers();
    r.ax = 0x4f00;
    more = int21(r);
  }
  return r.ax == kErrorNoMoreFiles || r.ax == kErrorFileNotFound;
}

EntryType DosPlatform::entry_type(const char* name) {
  uint8_t found_attributes = 0;
  if (!attributes(name, &found_attributes)) return EntryType::other;
  return type_of(found_attributes);
}

}  // namespace nota::dos
