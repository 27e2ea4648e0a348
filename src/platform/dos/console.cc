// The console: standard output and input through their DOS handles, 1
// and 0, whatever they were redirected to.

#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"

namespace nota::dos {

// DOS's text files end their lines with CR LF.
void DosPlatform::write_stdout(const char* data, size_t size) {
  char line[128];
  size_t used = 0;
  for (size_t i = 0; i < size; ++i) {
    if (used + 2 > sizeof line) {
      write_handle(1, line, used);
      used = 0;
    }
    if (data[i] == '\n') line[used++] = '\r';
    line[used++] = data[i];
  }
  if (used > 0) write_handle(1, line, used);
}

long DosPlatform::read_stdin(uint8_t* data, size_t size) {
  if (!input_checked_) {
    input_checked_ = true;
    Registers r;
    r.ax = 0x4400;
    r.bx = 0;
    // A device whose bits say NUL: it gives no bytes.
    input_empty_ = int21(r) && (r.dx & 0x80) != 0 && (r.dx & 0x04) != 0;
  }
  if (input_empty_ || size == 0) return 0;
  return read_handle(0, data, size);
}

}  // namespace nota::dos
