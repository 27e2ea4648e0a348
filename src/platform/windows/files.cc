// Files in the current directory: the temporary file a message is
// written to, its flush and naming, the removal of stale temporaries; and
// the reads and writes the other files of this folder share.

#include "platform/windows/windows_platform.h"

#include <time.h>

#include <string>

#include "platform/platform_common.h"

namespace nota::windows {

bool write_all(HANDLE handle, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!::WriteFile(handle, bytes, chunk, &done, nullptr) || done == 0) return false;
    bytes += done;
    size -= done;
  }
  return true;
}

bool read_exactly(HANDLE handle, void* out, size_t size, int64_t offset) {
  LARGE_INTEGER position;
  position.QuadPart = offset;
  if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) return false;
  char* bytes = static_cast<char*>(out);
  while (size > 0) {
    DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!::ReadFile(handle, bytes, chunk, &done, nullptr) || done == 0) return false;
    bytes += done;
    size -= done;
  }
  return true;
}

bool set_delete_on_close(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

std::string unique_name() {
  return temporary_name(static_cast<unsigned long>(::GetCurrentProcessId()),
                        static_cast<unsigned long>(::GetTickCount()));
}

bool is_stale(const FILETIME& last_write) {
  return static_cast<int64_t>(::time(nullptr)) - moment_of(last_write) >
         kStaleTemporaryAge;
}

void remove_stale_in(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  SearchHandle search(::FindFirstFileExW((dir + L"\\.nota-*").c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0));
  if (!search.valid()) return;
  do {
    // The pattern may also have matched a short name: the long one decides.
    if (is_temporary_name(found.cFileName) &&
        (found.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        is_stale(found.ftLastWriteTime))
      ::DeleteFileW((dir + L"\\" + found.cFileName).c_str());
  } while (::FindNextFileW(search.get(), &found));
}

HANDLE WindowsPlatform::handle_of(int fd) const {
  if (fd < 0 || static_cast<size_t>(fd) >= files_.size()) return INVALID_HANDLE_VALUE;
  return files_[static_cast<size_t>(fd)].handle;
}

bool WindowsPlatform::read_file_head(const char* name, uint8_t* out, size_t size) {
  // A link is opened as itself, and refused below rather than followed.
  Handle file(::CreateFileA(
      name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info;
  return ::GetFileType(file.get()) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(file.get(), &info) &&
         (info.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         read_exactly(file.get(), out, size, 0);
}

int WindowsPlatform::create_temporary(std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = unique_name();
    HANDLE file = ::CreateFileA(candidate.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return -1;
    }
    // A run ended by force while the text is read leaves no file behind.
    // Open without delete sharing, the file can't be deleted by another
    // run's cleanup while it waits for its text, however old it looks;
    // it is closed only to be named.
    OpenFile entry;
    entry.handle = file;
    entry.temporary = set_delete_on_close(file, true);
    files_.push_back(entry);
    *name = candidate;
    return static_cast<int>(files_.size() - 1);
  }
  return -1;
}

bool WindowsPlatform::write_file(int fd, const uint8_t* data, size_t size) {
  HANDLE file = handle_of(fd);
  return file != INVALID_HANDLE_VALUE && write_all(file, data, size);
}

bool WindowsPlatform::sync_file(int fd) {
  HANDLE file = handle_of(fd);
  return file != INVALID_HANDLE_VALUE && ::FlushFileBuffers(file) != 0;
}

bool WindowsPlatform::close_file(int fd) {
  HANDLE file = handle_of(fd);
  if (file == INVALID_HANDLE_VALUE) return false;
  OpenFile& entry = files_[static_cast<size_t>(fd)];
  // The logic closes a finished file before naming it; one it gives up on
  // it removes itself.
  bool kept = !entry.temporary || set_delete_on_close(file, false);
  entry.handle = INVALID_HANDLE_VALUE;
  entry.temporary = false;
  return ::CloseHandle(file) != 0 && kept;
}

Publish WindowsPlatform::publish_file(const char* from, const char* to) {
  // A hidden message would be skipped by the next numbering and by
  // tossers: the finished file has ordinary attributes.
  if (!::SetFileAttributesA(from, FILE_ATTRIBUTE_NORMAL)) return Publish::failed;
  // Without MOVEFILE_REPLACE_EXISTING an existing name is never replaced;
  // write-through stands in for a directory flush.
  if (::MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH)) return Publish::ok;
  DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
    return Publish::name_taken;
  return Publish::failed;
}

void WindowsPlatform::remove_file(const char* name) { ::DeleteFileA(name); }

void WindowsPlatform::remove_stale_temporary(const char* name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (is_temporary_name(name) &&
      ::GetFileAttributesExA(name, GetFileExInfoStandard, &data) &&
      (data.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      is_stale(data.ftLastWriteTime))
    ::DeleteFileA(name);
}

// Windows has no directory flush; the write-through rename stands in.
void WindowsPlatform::sync_current_directory() {}

}  // namespace nota::windows
