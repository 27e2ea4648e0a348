// The platform on Windows (10 and later, x64), built with mingw-w64.
//
// One code page throughout, the OEM one, as DOS and OS/2 programs had it
// and as FidoNet texts use it: the arguments come from the wide command
// line in that code page, and settings are bytes that reach the file
// system through the narrow functions, switched to it, as they stand. The
// program's own file is named by the system in UTF-16 and opened that way,
// so a folder that the code page can't spell still holds a working
// program. Descriptors handed to the logic are indexes into a table of
// handles.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ascii.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

namespace nota {
namespace {

// Seconds from 1601-01-01 (FILETIME's start) to 1970-01-01.
constexpr int64_t kFileTimeEpoch = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

FILETIME file_time_of(int64_t moment) {
  uint64_t ticks = static_cast<uint64_t>((moment + kFileTimeEpoch) * kTicksPerSecond);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

int64_t moment_of(const FILETIME& ft) {
  uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(ticks / kTicksPerSecond) - kFileTimeEpoch;
}

// Text in the OEM code page, which the narrow file functions take here,
// and back.
std::wstring wide_of(const char* text) {
  int size = ::MultiByteToWideChar(CP_OEMCP, 0, text, -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_OEMCP, 0, text, -1, &wide[0], size);
  wide.resize(static_cast<size_t>(size - 1));
  return wide;
}

std::string oem_of(const std::wstring& wide) {
  int size =
      ::WideCharToMultiByte(CP_OEMCP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_OEMCP, 0, wide.c_str(), -1, &text[0], size, nullptr, nullptr);
  text.resize(static_cast<size_t>(size - 1));
  return text;
}

// The directory part of a path and its last name.
std::wstring directory_of(const std::wstring& path) {
  std::wstring::size_type slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L".";
  if (slash == 2 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, slash);
}

std::wstring base_name_of(const std::wstring& path) {
  std::wstring::size_type slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The name a program file's last name starts it under: without its
// extension, in lower case, as file names here don't depend on case.
std::string started_as_of(std::string name) {
  std::string::size_type dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  for (char& c : name) c = to_lower(c);
  return name;
}

// The full path of `path` (empty if it has none), worked out from the name
// alone.
std::wstring full_path_of(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (path.empty() || size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  full.resize(size);
  return full;
}

// `path` with its last name as the directory spells it: a program started
// as NOTA-DOS.EXE may be nota-dos.exe there, and keeps that name. As it
// stands where the file can't be found.
std::wstring as_spelled(const std::wstring& path) {
  std::wstring::size_type slash = path.find_last_of(L"\\/");
  WIN32_FIND_DATAW found;
  HANDLE search =
      path.empty() ? INVALID_HANDLE_VALUE : ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return path;
  ::FindClose(search);
  return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) +
         found.cFileName;
}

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

bool copy_range(HANDLE from, HANDLE to, int64_t size) {
  std::vector<char> block(65536);
  int64_t offset = 0;
  while (offset < size) {
    size_t want = static_cast<size_t>(size - offset < static_cast<int64_t>(block.size())
                                          ? size - offset
                                          : block.size());
    if (!read_exactly(from, block.data(), want, offset)) return false;
    if (!write_all(to, block.data(), want)) return false;
    offset += static_cast<int64_t>(want);
  }
  return true;
}

// A file that the system removes when its last handle closes, also when
// the process is ended by force: a temporary file until it is finished.
bool set_delete_on_close(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// A temporary name, with the clock's milliseconds.
std::string unique_name() {
  return temporary_name(static_cast<unsigned long>(::GetCurrentProcessId()),
                        static_cast<unsigned long>(::GetTickCount()));
}

bool is_stale(const FILETIME& last_write) {
  return static_cast<int64_t>(::time(nullptr)) - moment_of(last_write) >
         kStaleTemporaryAge;
}

// Removes the stale temporary files in `dir`.
void remove_stale_in(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileExW((dir + L"\\.nota-*").c_str(), FindExInfoBasic,
                                     &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // The pattern may also have matched a short name: the long one decides.
    if (is_temporary_name(found.cFileName) &&
        (found.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        is_stale(found.ftLastWriteTime))
      ::DeleteFileW((dir + L"\\" + found.cFileName).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && high == other.high && low == other.low;
  }
};

bool identity_of(HANDLE handle, FileIdentity* identity, DWORD* attributes,
                 int64_t* size) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->high = info.nFileIndexHigh;
  identity->low = info.nFileIndexLow;
  if (attributes != nullptr) *attributes = info.dwFileAttributes;
  if (size != nullptr)
    *size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                 info.nFileSizeLow);
  return true;
}

bool identity_at(const std::wstring& path, FileIdentity* identity) {
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool known = identity_of(handle, identity, nullptr, nullptr);
  ::CloseHandle(handle);
  return known;
}

bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether the running user's access rights let them write the file, as
// if it were written in place. Where the file system keeps no rights, or
// they can't be read, the rename decides.
bool user_may_write(const std::wstring& path) {
  const SECURITY_INFORMATION wanted =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  ::GetFileSecurityW(path.c_str(), wanted, nullptr, 0, &needed);
  if (needed == 0) return true;
  std::vector<uint8_t> descriptor(needed);
  if (!::GetFileSecurityW(path.c_str(), wanted, descriptor.data(), needed, &needed))
    return true;
  HANDLE process_token = nullptr;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(),
                          TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE,
                          &process_token))
    return true;
  bool duplicated = ::DuplicateToken(process_token, SecurityImpersonation, &token) != 0;
  ::CloseHandle(process_token);
  if (!duplicated) return true;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  DWORD access = FILE_WRITE_DATA;
  ::MapGenericMask(&access, &mapping);
  PRIVILEGE_SET privileges;
  DWORD privileges_size = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  BOOL checked = ::AccessCheck(descriptor.data(), token, access, &mapping, &privileges,
                               &privileges_size, &granted, &allowed);
  ::CloseHandle(token);
  return !checked || allowed;
}

// How long a reader waits for a program's name that setup's two renames
// left empty for a moment (read_file_tail): they take milliseconds.
constexpr int kMissingNameWaits = 200;
constexpr DWORD kMissingNameWaitMs = 10;

// Where a replaced program waits until no run uses it any more: a hidden
// name beside the program's own, one for each program name, so a later
// run finds it with one call.
std::wstring old_copy_of(const std::wstring& program) {
  return directory_of(program) + L"\\." + base_name_of(program) + L".old";
}

// An old copy that still runs when the next write-back needs its name is
// moved aside to one of these: the old name with a number of this run
// before ".old" (renaming a running program is allowed, removing it is
// not). A later run removes them with the old copy.
std::wstring moved_copy_of(const std::wstring& program, unsigned long number) {
  wchar_t digits[32];
  swprintf(digits, sizeof digits / sizeof digits[0], L".%lx.old", number);
  return directory_of(program) + L"\\." + base_name_of(program) + digits;
}

// Whether `name`, as the directory spells it, is the old copy of the
// program named `base`, or one of its copies moved aside.
bool is_old_copy_name(const std::wstring& name, const std::wstring& base) {
  const std::wstring lead = L"." + base;
  const std::wstring end = L".old";
  if (name.size() < lead.size() + end.size() ||
      ::CompareStringOrdinal(name.c_str(), static_cast<int>(lead.size()), lead.c_str(),
                             static_cast<int>(lead.size()), TRUE) != CSTR_EQUAL ||
      ::CompareStringOrdinal(name.c_str() + name.size() - end.size(),
                             static_cast<int>(end.size()), end.c_str(),
                             static_cast<int>(end.size()), TRUE) != CSTR_EQUAL)
    return false;
  if (name.size() == lead.size() + end.size()) return true;
  // The moved copies: a dot and hexadecimal digits between.
  const std::wstring middle =
      name.substr(lead.size(), name.size() - lead.size() - end.size());
  return middle.size() >= 2 && middle[0] == L'.' &&
         middle.find_first_not_of(L"0123456789abcdefABCDEF", 1) == std::wstring::npos;
}

// Moves the running old copy `old` of `program` aside; false if no free
// name takes it.
bool move_aside(const std::wstring& program, const std::wstring& old) {
  unsigned long number = (static_cast<unsigned long>(::GetCurrentProcessId()) << 16) ^
                         static_cast<unsigned long>(::GetTickCount());
  for (int attempt = 0; attempt < 100; ++attempt, ++number) {
    if (::MoveFileExW(old.c_str(), moved_copy_of(program, number).c_str(),
                      MOVEFILE_WRITE_THROUGH))
      return true;
    DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

// One program file being replaced by a copy with a new tail: locked against
// other writers from the first read to the rename, its copy complete on
// disk before its name changes.
struct Replacement {
  size_t index = 0;  // in the paths given to rewrite_file_tails
  std::wstring target;
  std::wstring temporary;
  std::wstring old;  // where swap_in put the file
  HANDLE locked = INVALID_HANDLE_VALUE;
  // The copy, locked from before it has the name until the write-back is
  // over: a setup run that opens it there waits until every name is done.
  HANDLE copy_locked = INVALID_HANDLE_VALUE;
  FileIdentity identity;
  DWORD attributes = 0;
  bool swapped = false;

  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() {
    if (!temporary.empty() && !swapped) ::DeleteFileW(temporary.c_str());
    if (locked != INVALID_HANDLE_VALUE) ::CloseHandle(locked);
    if (copy_locked != INVALID_HANDLE_VALUE) ::CloseHandle(copy_locked);
  }
};

// Whether an old copy of `program` lies beside it, under the old name or
// moved aside: between the two renames of a setup run there is one.
bool has_old_copy(const std::wstring& program) {
  const std::wstring base = base_name_of(program);
  const std::wstring pattern = directory_of(program) + L"\\." + base + L"*.old";
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool any = false;
  do {
    any = is_old_copy_name(found.cFileName, base);
  } while (!any && ::FindNextFileW(search, &found));
  ::FindClose(search);
  return any;
}

// Takes the lock that setup runs share on `handle`, trying again and
// again without waiting in the call until `deadline` (GetTickCount64):
// anyone who may read the file may hold that lock as long as they like.
bool lock_at_once(HANDLE handle) {
  // Far beyond the end, so that the lock keeps no reader out.
  OVERLAPPED where = {};
  where.Offset = 0;
  where.OffsetHigh = 0x40000000;
  return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                      0, &where) != 0;
}

bool lock_before(HANDLE handle, ULONGLONG deadline) {
  DWORD pause = 1;
  for (;;) {
    if (lock_at_once(handle)) return true;
    if (::GetLastError() != ERROR_LOCK_VIOLATION) return false;
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return false;
    pause = pause * 2 > 16 ? 16 : pause * 2;
    ::Sleep(deadline - now < pause ? static_cast<DWORD>(deadline - now) : pause);
  }
}

// Opens `target` for reading with other writers shut out. `lock` takes
// the lock of a second setup run, which waits for it a bounded time;
// false when the file is already locked by us under another name (a hard
// link).
Rewrite open_for_replacing(const std::wstring& target, bool lock, Replacement* out) {
  out->target = target;
  for (;;) {
    // Each setup run that replaced the file meanwhile starts the wait anew.
    const ULONGLONG deadline = ::GetTickCount64() + kProgramLockWaitMilliseconds;
    // FILE_SHARE_DELETE: the file is renamed while it is open.
    HANDLE handle =
        ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Between its two renames, another setup run has the program under its
    // old name, and the name is back a moment later.
    while (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND &&
           has_old_copy(target) && ::GetTickCount64() < deadline) {
      ::Sleep(2);
      handle =
          ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) return Rewrite::cant_open;
    int64_t size = 0;
    if (::GetFileType(handle) != FILE_TYPE_DISK ||
        !identity_of(handle, &out->identity, &out->attributes, &size) ||
        (out->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      ::CloseHandle(handle);
      return Rewrite::cant_open;
    }
    if (lock && !lock_before(handle, deadline)) {
      ::CloseHandle(handle);
      return Rewrite::cant_open;
    }
    // Another setup run may have replaced the file while we waited for its
    // lock; then the name holds a newer file, so look again.
    FileIdentity named;
    if (identity_at(target, &named) && named == out->identity) {
      out->locked = handle;
      return Rewrite::ok;
    }
    ::CloseHandle(handle);
  }
}

// Reads the file's tail, lets `edit` change it, checks that the running
// user may replace the file and writes the whole copy under a temporary
// name beside the file, flushed to disk. The tail is looked at first: a
// file that `edit` refuses is rejected whatever its attributes.
Rewrite write_copy(Replacement* file, size_t size,
                   const std::function<bool(uint8_t* tail)>& edit) {
  int64_t file_size = 0;
  if (!identity_of(file->locked, &file->identity, nullptr, &file_size))
    return Rewrite::cant_open;
  std::vector<uint8_t> tail(size);
  if (file_size < static_cast<int64_t>(size) ||
      !read_exactly(file->locked, tail.data(), size,
                    file_size - static_cast<int64_t>(size)) ||
      !edit(tail.data()))
    return Rewrite::rejected;
  if ((file->attributes & FILE_ATTRIBUTE_READONLY) != 0 || !user_may_write(file->target))
    return Rewrite::cant_open;

  const std::wstring dir = directory_of(file->target);
  HANDLE out = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && out == INVALID_HANDLE_VALUE; ++attempt) {
    file->temporary = dir + L"\\" + wide_of(unique_name().c_str());
    out = ::CreateFileW(file->temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (out == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS &&
        ::GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  if (out == INVALID_HANDLE_VALUE) {
    file->temporary.clear();
    return Rewrite::cant_open;
  }
  // Until it is complete, a run ended by force takes the copy along.
  bool pending = set_delete_on_close(out, true);
  // The copy takes the file's attributes, hidden and system among them.
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = file->attributes != 0 ? file->attributes : FILE_ATTRIBUTE_NORMAL;
  bool written = copy_range(file->locked, out, file_size - static_cast<int64_t>(size)) &&
                 write_all(out, tail.data(), size) &&
                 ::SetFileInformationByHandle(out, FileBasicInfo, &basic, sizeof basic) &&
                 ::FlushFileBuffers(out) && (!pending || set_delete_on_close(out, false));
  written = ::CloseHandle(out) && written;
  if (!written) {
    ::DeleteFileW(file->temporary.c_str());
    file->temporary.clear();
    return Rewrite::cant_open;
  }
  // Where it can't be locked, the copy takes its name unheld.
  file->copy_locked = ::CreateFileW(file->temporary.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file->copy_locked != INVALID_HANDLE_VALUE && !lock_at_once(file->copy_locked)) {
    ::CloseHandle(file->copy_locked);
    file->copy_locked = INVALID_HANDLE_VALUE;
  }
  return Rewrite::ok;
}

bool rename_file(const std::wstring& from, const std::wstring& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

// Puts the copy in the file's place. No call replaces the name of a
// running program, so the file goes to its hidden old name first and the
// copy takes the name second; if that fails, the file gets its name back.
// A run stopped between the two leaves the whole old program under the
// old name (the README says so).
bool swap_in(Replacement* file) {
  const std::wstring old = old_copy_of(file->target);
  DWORD attributes = ::GetFileAttributesW(old.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    ::SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!::DeleteFileW(old.c_str())) {
      // An older copy still runs: it makes way under another hidden name.
      // One whose removal waits for the runs that have it open can't;
      // then the file takes a name of this run's own below.
      ::SetFileAttributesW(old.c_str(), attributes);
      move_aside(file->target, old);
    }
  }
  // A copy removed a moment ago may keep the old name until the last run
  // that has it open lets go of it (setup runs waiting for their turn):
  // then the file goes under a name of this run's own.
  file->old = old;
  unsigned long number = (static_cast<unsigned long>(::GetCurrentProcessId()) << 16) ^
                         static_cast<unsigned long>(::GetTickCount());
  for (int attempt = 0; !rename_file(file->target, file->old); ++attempt, ++number) {
    DWORD error = ::GetLastError();
    if (attempt == 100 || (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS))
      return false;
    file->old = moved_copy_of(file->target, number);
  }
  if (!rename_file(file->temporary, file->target)) {
    rename_file(file->old, file->target);
    return false;
  }
  file->swapped = true;
  ::SetFileAttributesW(file->old.c_str(), file->attributes | FILE_ATTRIBUTE_HIDDEN);
  return true;
}

// Undoes swap_in: the copy goes back to its temporary name, the file gets
// its own name back.
void swap_out(Replacement* file) {
  const std::wstring& old = file->old;
  if (!rename_file(file->target, file->temporary)) return;
  ::SetFileAttributesW(old.c_str(), file->attributes);
  if (!rename_file(old, file->target)) {
    rename_file(file->temporary, file->target);
    return;
  }
  file->swapped = false;
}

// Tries to remove the replaced file now; one that still runs stays under
// its hidden name until a later run. Only that very file goes: by then
// the next setup run may have put the file it replaced under the name.
void drop_old_copy(Replacement* file) {
  if (file->locked != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file->locked);
    file->locked = INVALID_HANDLE_VALUE;
  }
  if (!file->swapped) return;
  HANDLE old = ::CreateFileW(file->old.c_str(),
                             DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (old == INVALID_HANDLE_VALUE) return;
  FileIdentity identity;
  DWORD attributes = 0;
  if (identity_of(old, &identity, &attributes, nullptr) && identity == file->identity) {
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    bool writable =
        (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        ::SetFileInformationByHandle(old, FileBasicInfo, &basic, sizeof basic);
    if (writable && !set_delete_on_close(old, true) &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      basic.FileAttributes = attributes;
      ::SetFileInformationByHandle(old, FileBasicInfo, &basic, sizeof basic);
    }
  }
  ::CloseHandle(old);
}

// The table behind the descriptors the logic holds.
struct OpenFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool temporary = false;  // removed by the system if we end unfinished
};

class WindowsPlatform : public Platform {
 public:
  WindowsPlatform();

  void write_stdout(const char* data, size_t size) override;
  long read_stdin(uint8_t* data, size_t size) override;
  int64_t now() override;
  LocalTime local_time(int64_t moment) override;
  int remember_directory() override;
  bool return_to_directory(int handle) override;
  bool change_directory(const char* path) override;
  DirectoryProblem directory_problem(const char* path) override;
  void set_core_directory(int handle) override;
  PathForm take_full_path(char* path) override;
  bool list_directory(const std::function<void(const char*, EntryType)>& visit) override;
  EntryType entry_type(const char* name) override;
  TailRead read_file_tail(const char* path, uint8_t* out, size_t size) override;
  bool read_file_head(const char* name, uint8_t* out, size_t size) override;
  int create_temporary(std::string* name) override;
  bool write_file(int fd, const uint8_t* data, size_t size) override;
  bool sync_file(int fd) override;
  bool close_file(int fd) override;
  Publish publish_file(const char* from, const char* to) override;
  void remove_file(const char* name) override;
  void remove_stale_temporary(const char* name) override;
  void sync_current_directory() override;
  bool update_state_file(const char* name, uint8_t* bytes, size_t size,
                         const std::function<size_t(uint8_t*, size_t)>& update) override;
  PathStatus path_status(const char* path) override;
  bool set_times_to_now(const char* path) override;
  bool set_modification_time(const char* path, int64_t moment) override;
  bool create_empty_file(const char* path) override;
  std::vector<std::string> arguments(int argc, char** argv) override;
  bool argument_spelled_exactly(size_t index) override;
  ProgramFile own_program(const char* argv0) override;
  ProgramFile program_file(const char* path) override;
  std::string file_beside(const ProgramFile& program, const char* name) override;
  void remove_old_copies(const std::vector<std::string>& programs) override;
  void remove_unfinished_files() override;
  Rewrite rewrite_file_tails(const std::vector<std::string>& paths, size_t size,
                             const std::function<bool(uint8_t* tail)>& edit,
                             size_t* failed) override;
  std::string file_for_name(const ProgramFile& program, const char* name) override;

 private:
  // The UTF-16 name of a path the logic hands back: a path this layer gave
  // it (the program's own file, the files of its other names) exactly as
  // the system named it, anything else as OEM bytes.
  std::wstring wide_path(const char* path) const;
  // The OEM form of `wide` for the logic, remembered for wide_path.
  std::string hand_out(const std::wstring& wide);
  HANDLE handle_of(int fd) const;

  std::vector<OpenFile> files_;
  std::vector<std::wstring> directories_;
  std::vector<std::pair<std::string, std::wstring>> handed_out_;
  // The arguments as arguments() handed them out, and as typed.
  std::vector<std::pair<std::string, std::wstring>> arguments_;
};

WindowsPlatform::WindowsPlatform() {
  // The narrow file functions take paths in the OEM code page, the one the
  // console shows and the arguments arrive in.
  ::SetFileApisToOEM();
  // Bytes in and out as they are; the logic applies its own text rules.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  // A drive without a medium is an error to report, not a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  _tzset();
}

// Two names the code page spells alike are told apart by order: the one
// handed out last is the one the logic works on now.
std::wstring WindowsPlatform::wide_path(const char* path) const {
  for (auto name = handed_out_.rbegin(); name != handed_out_.rend(); ++name) {
    if (name->first == path) return name->second;
  }
  return wide_of(path);
}

std::string WindowsPlatform::hand_out(const std::wstring& wide) {
  std::string oem = oem_of(wide);
  handed_out_.emplace_back(oem, wide);
  return oem;
}

HANDLE WindowsPlatform::handle_of(int fd) const {
  if (fd < 0 || static_cast<size_t>(fd) >= files_.size()) return INVALID_HANDLE_VALUE;
  return files_[static_cast<size_t>(fd)].handle;
}

void WindowsPlatform::write_stdout(const char* data, size_t size) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  // Each line ends in a carriage return and a line feed, as DOS and OS/2
  // printed them.
  std::string text;
  text.reserve(size + size / 8 + 1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') text += '\r';
    text += data[i];
  }
  write_all(out, text.data(), text.size());
}

long WindowsPlatform::read_stdin(uint8_t* data, size_t size) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return 0;
  DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (::ReadFile(in, data, chunk, &got, nullptr)) return static_cast<long>(got);
  // The writer's end of a pipe has closed: that is the end of the input.
  return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

int64_t WindowsPlatform::now() { return static_cast<int64_t>(::time(nullptr)); }

LocalTime WindowsPlatform::local_time(int64_t moment) {
  __time64_t t = static_cast<__time64_t>(moment);
  struct tm tm;
  if (_localtime64_s(&tm, &t) != 0 && _gmtime64_s(&tm, &t) != 0) return LocalTime();
  return to_local_time(tm);
}

int WindowsPlatform::remember_directory() {
  std::wstring current(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = ::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), &current[0]);
    if (size == 0) return -1;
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

// Windows has no core files.
void WindowsPlatform::set_core_directory(int) {}

// Whether `path` has a full path's form: the DOS form, a drive, a colon
// and a backslash, or a network path, two backslashes, a server's name, a
// backslash and a share's name (\\server\share, and more behind it).
bool has_full_form(const char* path) {
  if (path[0] != '\0' && path[1] == ':' && path[2] == '\\') return true;
  if (path[0] != '\\' || path[1] != '\\') return false;
  const char* server = path + 2;
  const char* end = std::strchr(server, '\\');
  if (end == nullptr || end == server) return false;
  const char* share = end + 1;
  return share[0] != '\0' && share[0] != '\\';
}

// Whether `text` is text of the OEM code page that comes back as the same
// bytes: no character cut in half, no byte that names no character.
bool is_oem_text(const char* text) {
  if (text[0] == '\0') return true;
  int size = ::MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (size <= 0) return false;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  if (::MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, text, -1, &wide[0], size) <=
      0)
    return false;
  wide.resize(static_cast<size_t>(size - 1));
  return oem_of(wide) == text;
}

// File names don't depend on case, and the path is stored in upper case:
// the letters a to z, where they stand as characters of their own. On a
// double-byte code page (932, 936, 949, 950) a lead byte's trail byte may
// be such a letter, and both stay as they are.
PathForm WindowsPlatform::take_full_path(char* path) {
  if (!has_full_form(path)) return PathForm::not_full;
  if (!is_oem_text(path)) return PathForm::not_in_code_page;
  const UINT code_page = ::GetOEMCP();
  for (char* c = path; *c != '\0'; ++c) {
    if (::IsDBCSLeadByteEx(code_page, static_cast<BYTE>(*c)) && c[1] != '\0') {
      ++c;
      continue;
    }
    *c = to_upper(*c);
  }
  return PathForm::full;
}

bool WindowsPlatform::list_directory(
    const std::function<void(const char*, EntryType)>& visit) {
  WIN32_FIND_DATAA found;
  // FindExInfoBasic leaves the 8.3 short names out; every name is listed,
  // so no pattern can match a short name.
  HANDLE search = ::FindFirstFileExA("*", FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const char* name = found.cFileName;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
      continue;
    DWORD attributes = found.dwFileAttributes;
    EntryType type = EntryType::regular;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      type = EntryType::directory;
    } else if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
      // Hidden and system files are not listed as messages; a link is
      // not a message either.
      type = EntryType::other;
    }
    visit(name, type);
  } while (::FindNextFileA(search, &found));
  bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(search);
  return complete;
}

EntryType WindowsPlatform::entry_type(const char* name) {
  DWORD attributes = ::GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryType::other;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::directory;
  if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                    FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return EntryType::other;
  return EntryType::regular;
}

TailRead WindowsPlatform::read_file_tail(const char* path, uint8_t* out, size_t size) {
  const std::wstring wide = wide_path(path);
  auto open = [&wide]() {
    return ::CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE file = open();
  // Setup puts a program's new copy in place with two renames (swap_in),
  // and between them the name holds nothing while the old program waits
  // under its hidden old name. A run that meets that moment waits for the
  // name to hold a program again; after a setup killed there, it gives up.
  for (int wait = 0; file == INVALID_HANDLE_VALUE && wait < kMissingNameWaits; ++wait) {
    if (::GetLastError() != ERROR_FILE_NOT_FOUND ||
        !exists(old_copy_of(full_path_of(wide))))
      break;
    ::Sleep(kMissingNameWaitMs);
    file = open();
  }
  if (file == INVALID_HANDLE_VALUE) return TailRead::cant_open;
  TailRead result = TailRead::ok;
  LARGE_INTEGER file_size;
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &file_size)) {
    result = TailRead::cant_open;
  } else if (file_size.QuadPart < static_cast<LONGLONG>(size) ||
             !read_exactly(file, out, size,
                           file_size.QuadPart - static_cast<LONGLONG>(size))) {
    result = TailRead::too_short;
  }
  ::CloseHandle(file);
  return result;
}

bool WindowsPlatform::read_file_head(const char* name, uint8_t* out, size_t size) {
  // A link is opened as itself, and refused below rather than followed.
  HANDLE file = ::CreateFileA(
      name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool read = ::GetFileType(file) == FILE_TYPE_DISK &&
              ::GetFileInformationByHandle(file, &info) &&
              (info.dwFileAttributes &
               (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
              read_exactly(file, out, size, 0);
  ::CloseHandle(file);
  return read;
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

bool WindowsPlatform::update_state_file(
    const char* name, uint8_t* bytes, size_t size,
    const std::function<size_t(uint8_t*, size_t)>& update) {
  // Created hidden, as the temporary files are. A link is opened as itself,
  // so that it is refused below rather than followed.
  HANDLE file = ::CreateFileA(
      name, GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Far beyond the end, as setup's lock, so that it keeps no reader out.
  // Where the file system has no locks, the update goes on without one.
  OVERLAPPED where = {};
  where.OffsetHigh = 0x40000000;
  bool locked = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where) != 0;
  // A second name of another file is not ours to write.
  BY_HANDLE_FILE_INFORMATION info;
  bool kept = ::GetFileType(file) == FILE_TYPE_DISK &&
              ::GetFileInformationByHandle(file, &info) &&
              (info.dwFileAttributes &
               (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
              info.nNumberOfLinks == 1;
  const uint64_t file_size =
      kept ? (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow : 0;
  size_t had = file_size < size ? static_cast<size_t>(file_size) : size;
  kept = kept && read_exactly(file, bytes, had, 0);
  if (kept) {
    size_t now = update(bytes, had);
    LARGE_INTEGER start = {};
    kept = ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) &&
           write_all(file, bytes, now) && (file_size <= now || ::SetEndOfFile(file));
  }
  // Unlocked before the close: a lock that a close leaves may be released
  // only later, and the next run would wait for it.
  if (locked) ::UnlockFileEx(file, 0, 1, 0, &where);
  ::CloseHandle(file);
  return kept;
}

PathStatus WindowsPlatform::path_status(const char* path) {
  PathStatus status;
  DWORD attributes = ::GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only a missing file is one we could create; a path we may not look
    // at, or a bad name, exists as far as we know.
    DWORD error = ::GetLastError();
    status.exists = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    return status;
  }
  status.exists = true;
  status.regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  status.owner_writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  return status;
}

bool WindowsPlatform::set_times_to_now(const char* path) {
  // FILE_WRITE_ATTRIBUTES: the times change, the content is not opened.
  HANDLE file = ::CreateFileA(
      path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  bool set = ::SetFileTime(file, nullptr, &now, &now) != 0;
  return ::CloseHandle(file) != 0 && set;
}

bool WindowsPlatform::set_modification_time(const char* path, int64_t moment) {
  HANDLE file = ::CreateFileA(path, FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME when = file_time_of(moment);
  bool set = ::SetFileTime(file, nullptr, nullptr, &when) != 0;
  return ::CloseHandle(file) != 0 && set;
}

bool WindowsPlatform::create_empty_file(const char* path) {
  HANDLE file = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  return ::CloseHandle(file) != 0;
}

// The C runtime's arguments are in the ANSI code page; the wide command
// line holds what the console or the batch file said. A character the OEM
// code page has no byte for gets a look-alike (best fit, as a console
// shows it), which is sound for a name or a subject; whether one did is
// kept for argument_spelled_exactly, and the wide text for program_file.
std::vector<std::string> WindowsPlatform::arguments(int argc, char** argv) {
  std::vector<std::string> result;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    for (int i = 0; i < argc; ++i) result.emplace_back(argv[i]);
    return result;
  }
  for (int i = 0; i < count; ++i) {
    result.push_back(oem_of(wide[i]));
    arguments_.emplace_back(result.back(), wide[i]);
  }
  ::LocalFree(wide);
  return result;
}

bool WindowsPlatform::argument_spelled_exactly(size_t index) {
  if (index >= arguments_.size()) return true;
  return wide_of(arguments_[index].first.c_str()) == arguments_[index].second;
}

ProgramFile WindowsPlatform::own_program(const char* argv0) {
  ProgramFile program;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (size == 0) {
      path.clear();
      break;
    }
    if (size < path.size()) {
      path.resize(size);
      break;
    }
    path.resize(path.size() * 2);
  }
  if (path.empty()) return program_file(argv0 != nullptr ? argv0 : "");
  program.name = program.file = hand_out(path);
  program.started_as = started_as_of(oem_of(base_name_of(path)));
  return program;
}

// A program named on the command line is opened by the name typed there,
// in UTF-16, so that a folder the code page can't spell holds a program
// as well as it does the running one.
ProgramFile WindowsPlatform::program_file(const char* path) {
  ProgramFile program;
  program.name = program.file = path;
  for (const auto& argument : arguments_) {
    if (argument.first == path && wide_of(path) != argument.second) {
      program.name = program.file = hand_out(argument.second);
      break;
    }
  }
  std::string::size_type slash = program.name.find_last_of("\\/:");
  program.started_as = started_as_of(
      slash == std::string::npos ? program.name : program.name.substr(slash + 1));
  return program;
}

std::string WindowsPlatform::file_beside(const ProgramFile& program, const char* name) {
  const std::wstring own = full_path_of(wide_path(program.name.c_str()));
  if (own.empty()) return "";
  return hand_out(directory_of(own) + L"\\" + wide_of(name) + L".exe");
}

void WindowsPlatform::remove_old_copies(const std::vector<std::string>& programs) {
  for (const std::string& program : programs) {
    const std::wstring owner = wide_path(program.c_str());
    const std::wstring dir = directory_of(owner);
    const std::wstring base = base_name_of(owner);
    // One search finds the old copy and the copies moved aside; the
    // pattern may also match a short name, so the long one decides.
    const std::wstring pattern = dir + L"\\." + base + L"*.old";
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) continue;
    if (!exists(owner)) {
      ::FindClose(search);
      continue;
    }
    do {
      if (!is_old_copy_name(found.cFileName, base) ||
          (found.dwFileAttributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        continue;
      const std::wstring old = dir + L"\\" + found.cFileName;
      DWORD attributes = found.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(old.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      // A copy that still runs can't go yet; a later run takes it.
      if (!::DeleteFileW(old.c_str()) && (attributes & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(old.c_str(), attributes);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
}

// The temporary file and setup's copy are open with delete-on-close until
// they are complete, so the system removes them when the run ends.
void WindowsPlatform::remove_unfinished_files() {}

Rewrite WindowsPlatform::rewrite_file_tails(
    const std::vector<std::string>& paths, size_t size,
    const std::function<bool(uint8_t* tail)>& edit, size_t* failed) {
  // Names the file that stopped the write-back.
  auto stop = [failed](size_t index, Rewrite result) {
    if (failed != nullptr) *failed = index;
    return result;
  };
  // Every file is locked and copied before any name changes, so that one
  // that can't be replaced stops all while each still is as it was.
  std::vector<std::unique_ptr<Replacement>> files;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::wstring target = as_spelled(full_path_of(wide_path(paths[i].c_str())));
    auto file = std::make_unique<Replacement>();
    file->index = i;
    if (i == 0) {
      if (target.empty()) return stop(i, Rewrite::cant_open);
      Rewrite result = open_for_replacing(target, true, file.get());
      if (result == Rewrite::ok) result = write_copy(file.get(), size, edit);
      if (result != Rewrite::ok) return stop(i, result);
    } else {
      FileIdentity identity;
      if (target.empty() || !identity_at(target, &identity)) continue;
      // A hard link to a file taken already is locked already.
      bool locked = false;
      for (const auto& taken : files) locked = locked || taken->identity == identity;
      if (open_for_replacing(target, !locked, file.get()) != Rewrite::ok)
        return stop(i, Rewrite::cant_open);
      Rewrite copied = write_copy(file.get(), size, edit);
      if (copied == Rewrite::cant_open) return stop(i, Rewrite::cant_open);
      // Without the magic, a file takes no part.
      if (copied == Rewrite::rejected) continue;
    }
    files.push_back(std::move(file));
  }
  if (files.empty()) return stop(0, Rewrite::cant_open);

  std::vector<std::wstring> directories;
  for (const auto& file : files) {
    const std::wstring dir = directory_of(file->target);
    if (std::find(directories.begin(), directories.end(), dir) != directories.end())
      continue;
    directories.push_back(dir);
    remove_stale_in(dir);
  }
  // A file whose swap fails undoes the swaps before it, the latest first.
  // Where an undo fails as well, the files that hold their new copies keep
  // them, and the write-back counts as done.
  for (size_t i = 0; i < files.size(); ++i) {
    if (swap_in(files[i].get())) continue;
    bool undone = true;
    for (size_t j = i; j-- > 0;) {
      swap_out(files[j].get());
      undone = undone && !files[j]->swapped;
    }
    if (undone) return stop(files[i]->index, Rewrite::cant_open);
    break;
  }
  for (const auto& file : files) drop_old_copy(file.get());
  return Rewrite::ok;
}

// Each name a program goes by is a file of its own here: the install
// makes a hard link or a copy.
std::string WindowsPlatform::file_for_name(const ProgramFile& program, const char* name) {
  return file_beside(program, name);
}

}  // namespace

Platform& native_platform() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace nota
