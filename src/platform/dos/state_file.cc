// The state files the logic keeps in the netmail directory, under the 8.3
// names DOS can give them: the MSGID serial's is NOTA.SER, updated while
// it is open shut to every other program.

#include <cstring>

#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"

namespace nota::dos {
namespace {

// The names the logic gives its state files, as DOS can spell them.
const char* dos_state_name(const char* name) {
  if (std::strcmp(name, ".nota-serial") == 0) return "NOTA.SER";
  return nullptr;
}

}  // namespace

bool DosPlatform::update_state_file(
    const char* name, uint8_t* bytes, size_t size,
    const std::function<size_t(uint8_t* bytes, size_t size)>& update) {
  const char* dos_name = dos_state_name(name);
  if (dos_name == nullptr) return false;
  int handle = -1;
  uint16_t waited_from = ticks();
  for (;;) {
    uint16_t error = 0;
    handle = open_file(dos_name, kReadWrite | kDenyAll, &error);
    if (handle >= 0) break;
    if (error == kErrorFileNotFound) {
      handle = create_new(dos_name, &error);
      if (handle >= 0) break;
      if (error == kErrorFileExists) continue;
      return false;
    }
    // Another run has it open: wait for it, up to half a minute.
    if (error != kErrorSharingViolation && error != kErrorLockViolation) return false;
    if (static_cast<uint16_t>(ticks() - waited_from) > 546) return false;
  }
  long got = read_handle(handle, bytes, size);
  bool written = false;
  if (got >= 0) {
    size_t new_size = update(bytes, static_cast<size_t>(got));
    written = seek(handle, 0, 0) &&
              (new_size == 0 || write_handle(handle, bytes, new_size)) &&
              truncate_here(handle);
  }
  return close_handle(handle) && written;
}

}  // namespace nota::dos
