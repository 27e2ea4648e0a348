// The process: its settings at the start, what a run that must end at
// once leaves behind, and the one platform of the build.

#include "platform/windows/windows_platform.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <time.h>

namespace nota::windows {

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

// Windows has no core files.
void WindowsPlatform::set_core_directory(int) {}

// The temporary file and setup's copy are open with delete-on-close until
// they are complete, so the system removes them when the run ends.
void WindowsPlatform::remove_unfinished_files() {}

}  // namespace nota::windows

namespace nota {

Platform& native_platform() {
  static windows::WindowsPlatform platform;
  return platform;
}

}  // namespace nota
