// Replacing program files by copies with a new tail (rewrite_file_tails):
// each file is opened with other writers locked out, copied with its new
// tail beside it, and swapped in under its name; the replaced file waits
// under a hidden name while it still runs.

#include "platform/windows/windows_platform.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_common.h"

namespace nota::windows {
namespace {

// `path` with its last name as the directory spells it: a program started
// as NOTA-DOS.EXE may be nota-dos.exe there, and keeps that name. As it
// stands where the file can't be found.
std::wstring as_spelled(const std::wstring& path) {
  std::wstring::size_type slash = path.find_last_of(L"\\/");
  WIN32_FIND_DATAW found;
  SearchHandle search(path.empty() ? INVALID_HANDLE_VALUE
                                   : ::FindFirstFileW(path.c_str(), &found));
  if (!search.valid()) return path;
  return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) +
         found.cFileName;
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
  Handle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
  if (!handle.valid()) return false;
  return identity_of(handle.get(), identity, nullptr, nullptr);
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
  Handle process_token;
  Handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(),
                          TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE,
                          process_token.receive()))
    return true;
  bool duplicated =
      ::DuplicateToken(process_token.get(), SecurityImpersonation, token.receive()) != 0;
  process_token.reset();
  if (!duplicated) return true;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  DWORD access = FILE_WRITE_DATA;
  ::MapGenericMask(&access, &mapping);
  PRIVILEGE_SET privileges;
  DWORD privileges_size = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  BOOL checked = ::AccessCheck(descriptor.data(), token.get(), access, &mapping,
                               &privileges, &privileges_size, &granted, &allowed);
  return !checked || allowed;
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
  // The copy, locked from before it has the name until the write-back is
  // over: a setup run that opens it there waits until every name is done.
  Handle copy_locked;
  // The file, open from the first read; after the copy, so that it closes
  // first.
  Handle locked;
  FileIdentity identity;
  DWORD attributes = 0;
  bool swapped = false;

  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() {
    if (!temporary.empty() && !swapped) ::DeleteFileW(temporary.c_str());
  }
};

// Whether an old copy of `program` lies beside it, under the old name or
// moved aside: between the two renames of a setup run there is one.
bool has_old_copy(const std::wstring& program) {
  const std::wstring base = base_name_of(program);
  const std::wstring pattern = directory_of(program) + L"\\." + base + L"*.old";
  WIN32_FIND_DATAW found;
  SearchHandle search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0));
  if (!search.valid()) return false;
  bool any = false;
  do {
    any = is_old_copy_name(found.cFileName, base);
  } while (!any && ::FindNextFileW(search.get(), &found));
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
TailResult open_for_replacing(const std::wstring& target, bool lock, Replacement* out) {
  out->target = target;
  // FILE_SHARE_DELETE: the file is renamed while it is open.
  auto open = [&target]() {
    return Handle(::CreateFileW(target.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  for (;;) {
    // Each setup run that replaced the file meanwhile starts the wait anew.
    const ULONGLONG deadline = ::GetTickCount64() + kProgramLockWaitMilliseconds;
    Handle handle = open();
    // Between its two renames, another setup run has the program under its
    // old name, and the name is back a moment later.
    while (!handle.valid() && ::GetLastError() == ERROR_FILE_NOT_FOUND &&
           has_old_copy(target) && ::GetTickCount64() < deadline) {
      ::Sleep(2);
      handle = open();
    }
    if (!handle.valid()) return TailResult::cant_replace;
    int64_t size = 0;
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK ||
        !identity_of(handle.get(), &out->identity, &out->attributes, &size) ||
        (out->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return TailResult::cant_replace;
    if (lock && !lock_before(handle.get(), deadline)) return TailResult::cant_replace;
    // Another setup run may have replaced the file while we waited for its
    // lock; then the name holds a newer file, so look again.
    FileIdentity named;
    if (identity_at(target, &named) && named == out->identity) {
      out->locked = std::move(handle);
      return TailResult::ok;
    }
  }
}

// Reads the file's tail, lets `edit` change it, checks that the running
// user may replace the file and writes the whole copy under a temporary
// name beside the file, flushed to disk. The tail is looked at first: a
// file that `edit` refuses is rejected whatever its attributes.
TailResult write_copy(Replacement* file, size_t size,
                      const std::function<bool(uint8_t* tail)>& edit) {
  int64_t file_size = 0;
  if (!identity_of(file->locked.get(), &file->identity, nullptr, &file_size))
    return TailResult::cant_replace;
  std::vector<uint8_t> tail(size);
  if (file_size < static_cast<int64_t>(size) ||
      !read_exactly(file->locked.get(), tail.data(), size,
                    file_size - static_cast<int64_t>(size)) ||
      !edit(tail.data()))
    return TailResult::rejected;
  if ((file->attributes & FILE_ATTRIBUTE_READONLY) != 0 || !user_may_write(file->target))
    return TailResult::cant_replace;

  const std::wstring dir = directory_of(file->target);
  Handle out;
  for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
    file->temporary = dir + L"\\" + wide_of(unique_name().c_str());
    out = Handle(::CreateFileW(file->temporary.c_str(), GENERIC_WRITE | DELETE, 0,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!out.valid() && ::GetLastError() != ERROR_FILE_EXISTS &&
        ::GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  if (!out.valid()) {
    file->temporary.clear();
    return TailResult::cant_replace;
  }
  // Until it is complete, a run ended by force takes the copy along.
  bool pending = set_delete_on_close(out.get(), true);
  // The copy takes the file's attributes, hidden and system among them.
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = file->attributes != 0 ? file->attributes : FILE_ATTRIBUTE_NORMAL;
  bool written =
      copy_range(file->locked.get(), out.get(), file_size - static_cast<int64_t>(size)) &&
      write_all(out.get(), tail.data(), size) &&
      ::SetFileInformationByHandle(out.get(), FileBasicInfo, &basic, sizeof basic) &&
      ::FlushFileBuffers(out.get()) &&
      (!pending || set_delete_on_close(out.get(), false));
  written = out.close() && written;
  if (!written) {
    ::DeleteFileW(file->temporary.c_str());
    file->temporary.clear();
    return TailResult::cant_replace;
  }
  // Where it can't be locked, the copy takes its name unheld.
  file->copy_locked = Handle(::CreateFileW(
      file->temporary.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file->copy_locked.valid() && !lock_at_once(file->copy_locked.get()))
    file->copy_locked.reset();
  return TailResult::ok;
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
  file->locked.reset();
  if (!file->swapped) return;
  Handle old(::CreateFileW(file->old.c_str(),
                           DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr));
  if (!old.valid()) return;
  FileIdentity identity;
  DWORD attributes = 0;
  if (identity_of(old.get(), &identity, &attributes, nullptr) &&
      identity == file->identity) {
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    bool writable =
        (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        ::SetFileInformationByHandle(old.get(), FileBasicInfo, &basic, sizeof basic);
    if (writable && !set_delete_on_close(old.get(), true) &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      basic.FileAttributes = attributes;
      ::SetFileInformationByHandle(old.get(), FileBasicInfo, &basic, sizeof basic);
    }
  }
}

}  // namespace

TailResult WindowsPlatform::rewrite_file_tails(
    const std::vector<std::string>& paths, size_t size,
    const std::function<bool(uint8_t* tail)>& edit, size_t* failed) {
  // Names the file that stopped the write-back.
  auto stop = [failed](size_t index, TailResult result) {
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
      if (target.empty()) return stop(i, TailResult::cant_replace);
      TailResult result = open_for_replacing(target, true, file.get());
      if (result == TailResult::ok) result = write_copy(file.get(), size, edit);
      if (result != TailResult::ok) return stop(i, result);
    } else {
      FileIdentity identity;
      if (target.empty() || !identity_at(target, &identity)) continue;
      // A hard link to a file taken already is locked already.
      bool locked = false;
      for (const auto& taken : files) locked = locked || taken->identity == identity;
      if (open_for_replacing(target, !locked, file.get()) != TailResult::ok)
        return stop(i, TailResult::cant_replace);
      TailResult copied = write_copy(file.get(), size, edit);
      if (copied == TailResult::cant_replace) return stop(i, TailResult::cant_replace);
      // Without the magic, a file takes no part.
      if (copied == TailResult::rejected) continue;
    }
    files.push_back(std::move(file));
  }
  if (files.empty()) return stop(0, TailResult::cant_replace);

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
    if (undone) return stop(files[i]->index, TailResult::cant_replace);
    break;
  }
  for (const auto& file : files) drop_old_copy(file.get());
  return TailResult::ok;
}

}  // namespace nota::windows
