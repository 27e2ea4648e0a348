// Paths as DOS spells them: a drive, a colon, a backslash; and what a
// path names, from its attributes.

#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"

namespace nota::dos {

// "X:\PATH", stored in upper case. DOS takes any byte in a name's text
// (the code page is the console's), so every path is in it.
PathForm DosPlatform::normalize_full_path(char* path) {
  if (path[0] == '\0' || path[1] != ':' || path[2] != '\\') return PathForm::not_full;
  for (char* p = path; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return PathForm::full;
}

PathStatus DosPlatform::path_status(const char* path) {
  PathStatus status;
  uint8_t found_attributes = 0;
  if (!attributes(path, &found_attributes)) return status;
  status.exists = true;
  status.regular = (found_attributes & (kDirectory | kVolume)) == 0;
  status.owner_writable = (found_attributes & kReadOnly) == 0;
  return status;
}

}  // namespace nota::dos
