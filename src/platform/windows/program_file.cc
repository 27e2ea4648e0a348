// The program's own file and the files of its other names; reading its
// tail; the old copies that replacing it leaves beside it.

#include "platform/windows/windows_platform.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "ascii.h"

namespace nota::windows {
namespace {

// The name a program file's last name starts it under: without its
// extension, in lower case, as file names here don't depend on case.
std::string started_as_of(std::string name) {
  std::string::size_type dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  for (char& c : name) c = to_lower(c);
  return name;
}

bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// How long a reader waits for a program's name that setup's two renames
// left empty for a moment (read_file_tail): they take milliseconds.
constexpr int kMissingNameWaits = 200;
constexpr DWORD kMissingNameWaitMs = 10;

}  // namespace

std::wstring old_copy_of(const std::wstring& program) {
  return directory_of(program) + L"\\." + base_name_of(program) + L".old";
}

std::wstring moved_copy_of(const std::wstring& program, unsigned long number) {
  wchar_t digits[32];
  swprintf(digits, sizeof digits / sizeof digits[0], L".%lx.old", number);
  return directory_of(program) + L"\\." + base_name_of(program) + digits;
}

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

TailResult WindowsPlatform::read_file_tail(const char* path, uint8_t* out, size_t size) {
  const std::wstring wide = wide_path(path);
  auto open = [&wide]() {
    return ::CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  Handle file(open());
  // Setup puts a program's new copy in place with two renames (swap_in),
  // and between them the name holds nothing while the old program waits
  // under its hidden old name. A run that meets that moment waits for the
  // name to hold a program again; after a setup killed there, it gives up.
  for (int wait = 0; !file.valid() && wait < kMissingNameWaits; ++wait) {
    if (::GetLastError() != ERROR_FILE_NOT_FOUND ||
        !exists(old_copy_of(full_path_of(wide))))
      break;
    ::Sleep(kMissingNameWaitMs);
    file = Handle(open());
  }
  if (!file.valid()) return TailResult::cant_open;
  LARGE_INTEGER file_size;
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      !::GetFileSizeEx(file.get(), &file_size))
    return TailResult::cant_open;
  if (file_size.QuadPart < static_cast<LONGLONG>(size) ||
      !read_exactly(file.get(), out, size,
                    file_size.QuadPart - static_cast<LONGLONG>(size)))
    return TailResult::rejected;
  return TailResult::ok;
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
  program.shown_path = program.open_path = hand_out(path);
  program.started_as = started_as_of(oem_of(base_name_of(path)));
  return program;
}

// A program named on the command line is opened by the name typed there,
// in UTF-16, so that a folder the code page can't spell holds a program
// as well as it does the running one.
ProgramFile WindowsPlatform::program_file(const char* path) {
  ProgramFile program;
  program.shown_path = program.open_path = path;
  for (const auto& argument : arguments_) {
    if (argument.first == path && wide_of(path) != argument.second) {
      program.shown_path = program.open_path = hand_out(argument.second);
      break;
    }
  }
  std::string::size_type slash = program.shown_path.find_last_of("\\/:");
  program.started_as =
      started_as_of(slash == std::string::npos ? program.shown_path
                                               : program.shown_path.substr(slash + 1));
  return program;
}

std::string WindowsPlatform::file_beside(const ProgramFile& program, const char* name) {
  const std::wstring own = full_path_of(wide_path(program.shown_path.c_str()));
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
    SearchHandle search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0));
    if (!search.valid() || !exists(owner)) continue;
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
    } while (::FindNextFileW(search.get(), &found));
  }
}

// Each name a program goes by is a file of its own here: the install
// makes a hard link or a copy.
std::string WindowsPlatform::twin_file(const ProgramFile& program, const char* name) {
  return file_beside(program, name);
}

}  // namespace nota::windows
