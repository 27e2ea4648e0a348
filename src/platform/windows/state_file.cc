// The state that runs update one at a time in a file's bytes.

#include "platform/windows/windows_platform.h"

namespace nota::windows {

bool WindowsPlatform::update_state_file(
    const char* name, uint8_t* bytes, size_t size,
    const std::function<size_t(uint8_t*, size_t)>& update) {
  // Created hidden, as the temporary files are. A link is opened as itself,
  // so that it is refused below rather than followed.
  Handle file(::CreateFileA(
      name, GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return false;
  // Far beyond the end, as setup's lock, so that it keeps no reader out.
  // Where the file system has no locks, the update goes on without one.
  OVERLAPPED where = {};
  where.OffsetHigh = 0x40000000;
  bool locked = ::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where) != 0;
  // A second name of another file is not ours to write.
  BY_HANDLE_FILE_INFORMATION info;
  bool kept = ::GetFileType(file.get()) == FILE_TYPE_DISK &&
              ::GetFileInformationByHandle(file.get(), &info) &&
              (info.dwFileAttributes &
               (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
              info.nNumberOfLinks == 1;
  const uint64_t file_size =
      kept ? (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow : 0;
  size_t had = file_size < size ? static_cast<size_t>(file_size) : size;
  kept = kept && read_exactly(file.get(), bytes, had, 0);
  if (kept) {
    size_t now = update(bytes, had);
    LARGE_INTEGER start = {};
    kept = ::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) &&
           write_all(file.get(), bytes, now) &&
           (file_size <= now || ::SetEndOfFile(file.get()));
  }
  // Unlocked before the close: a lock that a close leaves may be released
  // only later, and the next run would wait for it.
  if (locked) ::UnlockFileEx(file.get(), 0, 1, 0, &where);
  return kept;
}

}  // namespace nota::windows
