// NOTA: drops one netmail message into the netmail directory.
//
// The run order, one step after another. Each step returns what became of
// it; the first that fails decides how the run ends, and end_run prints
// that ending's line and gives the exit status.

#include <string>
#include <vector>

#include "console.h"
#include "edition.h"
#include "message/attributes.h"
#include "message/message.h"
#include "message/msg_file.h"
#include "message/msg_header.h"
#include "message/node_address.h"
#include "message/semaphore.h"
#include "message/serial.h"
#include "message/write_message.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/setup.h"

namespace {

using namespace nota;

// The options that ask about the program rather than for a message; as the
// only argument, each is answered with status 0.
const std::string kHelpOption = "--help";
const std::string kVersionOption = "--version";

// How the run ends, and what the ending's line names.
struct NamedEnding {
  Ending ending;
  std::string object;
};

// Each step takes the roles of the platform that it uses, and only those.
NamedEnding run(Platform& platform, int argc, char** argv) {
  StandardStreams& console = platform;
  ProgramFiles& programs = platform;
  WorkingDirectory& directories = platform;
  NetmailDirectory& netmail = platform;
  StateFiles& state_files = platform;
  Paths& paths = platform;
  Clock& clock = platform;

  const ProgramFile program = programs.own_program(argc > 0 ? argv[0] : nullptr);
  const Edition& edition = edition_for(program.started_as);
  // The files that hold the settings. Old copies that setup's write-back
  // left beside them while they ran go now.
  const std::vector<std::string> settings_files = program_files(programs, program);
  programs.remove_old_copies(settings_files);

  Settings settings;
  switch (load_settings(programs, program, &settings)) {
    case TailResult::ok: break;
    case TailResult::cant_open:
    case TailResult::cant_replace:
      return {Ending::settings_unreadable, program.shown_path};
    case TailResult::rejected: return {Ending::settings_bad, program.shown_path};
  }

  if (edition.has_setup && argc == 2 && is_setup_switch(argv[1])) {
    // The dialog tries each netmail answer by entering it, and comes back.
    DirectoryGuard start(directories);
    directories.set_core_directory(start.handle());
    // A write-back that fails names the file it could not replace.
    std::string failed = program.shown_path;
    const Ending ending =
        run_setup(console, paths, programs, start, settings_files, &settings, &failed);
    // Nothing named, nothing to allocate: the settings are stored now.
    if (ending == Ending::setup_stored) return {ending, ""};
    return {ending, failed};
  }

  // Only a call that asked for nothing, or for the usage text, ends well
  // with it: a script whose variable came out empty learns that no message
  // was written.
  if (argc == 2 && argv[1] == kVersionOption)
    return {Ending::version_shown, std::string(edition.name) + " " + NOTA_VERSION};
  if (argc < 6) {
    print_usage(console, edition);
    if (argc == 1 || (argc == 2 && argv[1] == kHelpOption))
      return {Ending::usage_shown, ""};
    return {Ending::usage_incomplete, ""};
  }

  Message message;
  message.attributes = scan_attributes(console, argv[1]);
  message.from_name = argv[2];
  message.to_name = argv[3];
  message.subject = argv[5];
  message.orig = settings.origin;
  if (!parse_node_address(argv[4], settings.origin.zone, edition.number_scan,
                          &message.dest))
    return {Ending::bad_address, argv[4]};

  // The clock is read once: the header's date, the serial and the
  // semaphore's stamp all show that moment.
  message.time = clock.now();
  MsgHeader header;
  fill_header(message, clock.local_time(message.time), &header);

  // Once the run has tried to enter the netmail directory, every way out
  // goes back to the starting directory: the semaphore's path may be
  // relative to it, and so are the paths of whatever the caller does next.
  DirectoryGuard start(directories);
  directories.set_core_directory(start.handle());
  if (!start.enter(settings.netmail_directory))
    return {Ending::cant_change, settings.netmail_directory};

  int64_t number = 0;
  SerialState serial_state;
  if (!next_message_number(netmail, edition.highest_message_number, &number,
                           &serial_state))
    return {Ending::cant_read, settings.netmail_directory};
  MessageFile file(netmail, edition.highest_message_number);
  if (!file.create(number)) return {Ending::cant_create, file.name()};
  message.serial = reserve_serial(state_files, message.time, &serial_state);
  const FinishResult written =
      write_message(console, edition.text_mode, &file, header, message);
  const bool at_start = start.go_back();
  switch (written) {
    case FinishResult::ok: break;
    case FinishResult::no_number: return {Ending::cant_create, file.name()};
    case FinishResult::write_failed: return {Ending::write_failed, file.name()};
  }

  touch_semaphore(paths, edition.semaphore_stamp, settings.semaphore_path, message.time,
                  at_start);
  return {Ending::message_written, ""};
}

}  // namespace

int main(int argc, char** argv) {
  nota::Platform& platform = nota::native_platform();
  nota::end_runs_without_memory(platform);
  // The arguments in the code page the file functions take (on Windows not
  // the C runtime's).
  std::vector<std::string> arguments = platform.arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  const NamedEnding end =
      run(platform, static_cast<int>(arguments.size()), pointers.data());
  return nota::end_run(platform, end.ending, end.object);
}
