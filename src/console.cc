#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace nota {

void print(Platform& platform, const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int size = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (size < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(size) < sizeof small) {
    platform.write_stdout(small, static_cast<size_t>(size));
  } else {
    std::string large(static_cast<size_t>(size) + 1, '\0');
    std::vsnprintf(&large[0], large.size(), format, again);
    platform.write_stdout(large.data(), static_cast<size_t>(size));
  }
  va_end(again);
}

void print_usage(Platform& platform, const Edition& edition) {
  print(platform,
        "Usage:\n"
        "NOTA <Attrib> <FromName> <ToName> <ToAddr> <Subj> < <text>\n"
        "Example:\n"
        "Nota PLK KESTRO \"Mira Holst\" 123/45 \"Poll message\" < nul\n"
        "%s\n"
        "Attributes:\n"
        "  P  - Private\n"
        "  C  - Crash\n"
        "  A  - FileAttach\n"
        "  K  - Kill/Sent\n"
        "  H  - Hold\n"
        "  F  - FileRequest\n"
        "  Q  - ReturnReceiptRequest\n"
        "  R  - ReturnReceiptResponse\n"
        "  D  - Direct\n"
        "  T  - TruncateFileSent\n"
        "  E  - EraseFileSent\n"
        "  U  - FPU\n",
        edition.setup_usage_line);
}

}  // namespace nota
