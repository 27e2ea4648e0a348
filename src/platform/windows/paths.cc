// Names: between the OEM code page the logic works in and the UTF-16
// names of the system; setup's test of a typed path; the semaphore's
// needs (its status, its times, its creation).

#include "platform/windows/windows_platform.h"

#include <cstring>
#include <string>

#include "ascii.h"

namespace nota::windows {
namespace {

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

}  // namespace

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

std::wstring full_path_of(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (path.empty() || size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  full.resize(size);
  return full;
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

// File names don't depend on case, and the path is stored in upper case:
// the letters a to z, where they stand as characters of their own. On a
// double-byte code page (932, 936, 949, 950) a lead byte's trail byte may
// be such a letter, and both stay as they are.
PathForm WindowsPlatform::normalize_full_path(char* path) {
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
  Handle file(::CreateFileA(path, FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return false;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  bool set = ::SetFileTime(file.get(), nullptr, &now, &now) != 0;
  return file.close() && set;
}

bool WindowsPlatform::set_modification_time(const char* path, int64_t moment) {
  Handle file(::CreateFileA(path, FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) return false;
  FILETIME when = file_time_of(moment);
  bool set = ::SetFileTime(file.get(), nullptr, nullptr, &when) != 0;
  return file.close() && set;
}

bool WindowsPlatform::create_empty_file(const char* path) {
  Handle file(::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  return file.close();
}

}  // namespace nota::windows
