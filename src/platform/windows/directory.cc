// The current directory: remembered, changed, returned to; its listing
// and the types of its entries.

#include "platform/windows/windows_platform.h"

#include <string>

namespace nota::windows {

// Returns an index into directories_, which return_to_directory takes back as its handle; entries
// must keep their positions for earlier handles to stay right.
int WindowsPlatform::remember_directory() {
  std::wstring current(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = ::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), &current[0]);
    if (size == 0) return -1;
    // On success the count leaves out the terminating null, otherwise it is the size needed with
    // it. A path of 300 characters gives 301 for the first buffer of 260, then 300, which is below
    // 301 and ends the loop.
    if (size < current.size()) {
      current.resize(size);
      break;
    }
    current.resize(size);
  }
  directories_.push_back(current);
  return static_cast<int>(directories_.size() - 1);
}

bool WindowsPlatform::return_to_directory(int handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= directories_.size()) return false;
  return ::SetCurrentDirectoryW(directories_[static_cast<size_t>(handle)].c_str()) != 0;
}

bool WindowsPlatform::change_directory(const char* path) {
  // The drive and the directory on it become current in one call.
  return ::SetCurrentDirectoryA(path) != 0;
}

// Tells why a directory couldn't be entered, so it is meaningful only after a failed change: a
// directory whose attributes can be read is still reported as denied.
DirectoryProblem WindowsPlatform::directory_problem(const char* path) {
  DWORD attributes = ::GetFileAttributesW(wide_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    switch (::GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME:
      case ERROR_INVALID_NAME: return DirectoryProblem::missing;
      case ERROR_ACCESS_DENIED: return DirectoryProblem::denied;
      default: return DirectoryProblem::other;
    }
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? DirectoryProblem::denied
                                                      : DirectoryProblem::not_a_directory;
}

// True only when the listing reached its end; visit may already have been called when it is false.
// The name points into the search buffer, which the next entry overwrites, so visit must copy what
// it keeps.
bool WindowsPlatform::list_directory(
    const std::function<void(const char*, EntryType)>& visit) {
  WIN32_FIND_DATAA found;
  // FindExInfoBasic leaves the 8.3 short names out; every name is listed,
  // so no pattern can match a short name.
  SearchHandle search(::FindFirstFileExA("*", FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
  // A drive's root has no dot entries, so an empty one finds nothing at all: that is a complete
  // listing, not a failure.
  if (!search.valid()) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const char* name = found.cFileName;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
      continue;
    DWORD attributes = found.dwFileAttributes;
    EntryType type = EntryType::regular;
    // The order decides where attributes combine: a junction counts as a directory, a hidden link
    // as other.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      type = EntryType::directory;
    } else if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
      // A link is no file of its own here.
      type = EntryType::other;
    } else if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
      type = EntryType::hidden;
    }
    visit(name, type);
  } while (::FindNextFileA(search.get(), &found));
  return ::GetLastError() == ERROR_NO_MORE_FILES;
}

// Tests in the same order as list_directory, so both give an entry the same type; one that can't
// be queried is other.
EntryType WindowsPlatform::entry_type(const char* name) {
  DWORD attributes = ::GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryType::other;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::directory;
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return EntryType::other;
  if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
    return EntryType::hidden;
  return EntryType::regular;
}

}  // namespace nota::windows
