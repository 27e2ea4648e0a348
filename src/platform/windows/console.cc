// The console: output, input, and the run's arguments from the wide
// command line.

#include "platform/windows/windows_platform.h"
// After <windows.h>, which it builds on.
#include <shellapi.h>

#include <string>
#include <vector>

namespace nota::windows {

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

}  // namespace nota::windows
