/*
 * Sends the program's text to standard output and turns the way a run ended into a printed line
 * and an exit status. A single table pairs endings with both, so end_run only looks up its row and
 * passes the row's format to print. The handler for exhausted memory takes the same path through
 * end_run, after removing unfinished files. It finds its platform through a plain pointer, so that
 * platform must outlive every later allocation.
 */
#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/platform.h"

namespace nota {
namespace {

struct EndingLine {
  Ending ending;
  ExitStatus status;
  const char* format;  // with %s for the object; none for a quiet end
};

constexpr EndingLine kEndingLines[] = {
    // clang-format off
    {Ending::message_written, ExitStatus::ok, "Done.\n"},
    {Ending::usage_shown, ExitStatus::ok, nullptr},
    {Ending::usage_incomplete, ExitStatus::incomplete_command, nullptr},
    {Ending::version_shown, ExitStatus::ok, "%s\n"},
    {Ending::setup_stored, ExitStatus::ok, nullptr},
    {Ending::setup_cant_replace, ExitStatus::setup_cant_replace, kCantOpen},
    {Ending::setup_bad, ExitStatus::setup_bad, kBadFile},
    {Ending::setup_input_ended, ExitStatus::setup_input_ended, nullptr},
    {Ending::bad_address, ExitStatus::bad_address,
     "ERROR: incorrect fido address %s!\n"},
    {Ending::cant_change, ExitStatus::cant_use_netmail, "ERROR: Can't change to %s!\n"},
    {Ending::cant_read, ExitStatus::cant_use_netmail, "ERROR: Can't read %s!\n"},
    {Ending::cant_create, ExitStatus::cant_use_netmail, "ERROR: Can't create %s!\n"},
    {Ending::settings_unreadable, ExitStatus::failed, kCantOpen},
    {Ending::settings_bad, ExitStatus::failed, kBadFile},
    {Ending::write_failed, ExitStatus::failed,
     "ERROR writing to %s!\nMaybe disk full.\n"},
    {Ending::out_of_memory, ExitStatus::failed, "ERROR: Not enough memory!\n"},
    // clang-format on
};

}  // namespace

int end_run(StandardStreams& console, Ending ending, const std::string& object) {
  for (const EndingLine& line : kEndingLines) {
    if (line.ending != ending) continue;
    // The object goes along even when the format has no %s, as with "Done.\n"; printf ignores
    // surplus arguments.
    if (line.format != nullptr) print(console, line.format, object.c_str());
    return static_cast<int>(line.status);
  }
  return static_cast<int>(ExitStatus::failed);
}

void print(StandardStreams& console, const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass over the same arguments needs this copy,
  // made beforehand.
  va_copy(again, args);
  int size = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (size < 0) {
    va_end(again);
    return;
  }
  // The size leaves out the NUL: 255 characters still fit in small, while 256 would lose the last
  // one and take the other branch.
  if (static_cast<size_t>(size) < sizeof small) {
    console.write_stdout(small, static_cast<size_t>(size));
  } else {
    std::string large(static_cast<size_t>(size) + 1, '\0');
    std::vsnprintf(&large[0], large.size(), format, again);
    console.write_stdout(large.data(), static_cast<size_t>(size));
  }
  va_end(again);
}

void print_usage(StandardStreams& console, const Edition& edition) {
  print(console,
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

namespace {

// The platform of the run, once it has one.
Platform* memory_ending_platform = nullptr;

// operator new calls its handler again and again until memory turns up, so this must not return.
// On a second entry the flag is already set and the run ends at once with status 5.
[[noreturn]] void end_without_memory() {
  static bool ending = false;
  if (!ending && memory_ending_platform != nullptr) {
    ending = true;
    // Removal comes before printing, because an allocation failing during the print would end the
    // run there.
    memory_ending_platform->remove_unfinished_files();
    std::_Exit(end_run(*memory_ending_platform, Ending::out_of_memory));
  }
  std::_Exit(static_cast<int>(ExitStatus::failed));
}

}  // namespace

void end_runs_without_memory(Platform& platform) {
  memory_ending_platform = &platform;
  std::set_new_handler(end_without_memory);
}

}  // namespace nota
