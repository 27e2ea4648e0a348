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

struct End {
  Ending ending;
  std::string object;  // what the ending's line names
};

End setup_end(SetupResult result, const std::string& program) {
  switch (result) {
    // Nothing named, nothing to allocate: the settings are stored now.
    case SetupResult::stored: return {Ending::setup_stored, ""};
    case SetupResult::cant_replace: return {Ending::setup_cant_replace, program};
    case SetupResult::bad: return {Ending::setup_bad, program};
    case SetupResult::input_ended: break;
  }
  return {Ending::setup_input_ended, program};
}

End run(Platform& platform, int argc, char** argv) {
  const ProgramFile program = platform.own_program(argc > 0 ? argv[0] : nullptr);
  const Edition& edition = edition_for(program.started_as);
  // The files that hold the settings. Old copies that setup's write-back
  // left beside them while they ran go now.
  const std::vector<std::string> programs = program_files(platform, program);
  platform.remove_old_copies(programs);

  Settings settings;
  switch (load_settings(platform, program, &settings)) {
    case TrailerResult::ok: break;
    case TrailerResult::cant_open: return {Ending::settings_unreadable, program.name};
    case TrailerResult::bad: return {Ending::settings_bad, program.name};
  }

  if (edition.has_setup && argc == 2 && is_setup_switch(argv[1])) {
    // The dialog tries each netmail answer by entering it, and comes back.
    DirectoryGuard start(platform);
    platform.set_core_directory(start.handle());
    // A write-back that fails names the file it could not replace.
    std::string failed = program.name;
    SetupResult result = run_setup(platform, start, programs, &settings, &failed);
    return setup_end(result, failed);
  }

  // Only a call that asked for nothing, or for the usage text, ends well
  // with it: a script whose variable came out empty learns that no message
  // was written.
  if (argc == 2 && argv[1] == kVersionOption)
    return {Ending::version_shown, std::string(edition.name) + " " + NOTA_VERSION};
  if (argc < 6) {
    print_usage(platform, edition);
    if (argc == 1 || (argc == 2 && argv[1] == kHelpOption))
      return {Ending::usage_shown, ""};
    return {Ending::usage_incomplete, ""};
  }

  Message message;
  message.attributes = scan_attributes(platform, argv[1]);
  message.from_name = argv[2];
  message.to_name = argv[3];
  message.subject = argv[5];
  message.orig = settings.origin;
  if (parse_node_address(argv[4], settings.origin.zone, edition.number_scan,
                         &message.dest) != AddressResult::ok)
    return {Ending::bad_address, argv[4]};

  // The clock is read once: the header's date, the serial and the
  // semaphore's stamp all show that moment.
  message.time = platform.now();
  MsgHeader header;
  fill_header(message, platform.local_time(message.time), &header);

  // Once the run has tried to enter the netmail directory, every way out
  // goes back to the starting directory: the semaphore's path may be
  // relative to it, and so are the paths of whatever the caller does next.
  DirectoryGuard start(platform);
  platform.set_core_directory(start.handle());
  if (!start.enter(settings.netmail_directory))
    return {Ending::cant_change, settings.netmail_directory};

  int64_t number = 0;
  SerialState serial_state;
  if (next_message_number(platform, edition.highest_message_number, &number,
                          &serial_state) != ListResult::ok)
    return {Ending::cant_read, settings.netmail_directory};
  MessageFile file(platform, edition.highest_message_number);
  if (file.create(number) != CreateResult::ok) return {Ending::cant_create, file.name()};
  message.serial = reserve_serial(platform, message.time, &serial_state);
  const FinishResult written =
      write_message(platform, edition.text_mode, &file, header, message);
  const bool at_start = start.go_back();
  switch (written) {
    case FinishResult::ok: break;
    case FinishResult::no_number: return {Ending::cant_create, file.name()};
    case FinishResult::write_failed: return {Ending::write_failed, file.name()};
  }

  touch_semaphore(platform, edition.semaphore_stamp, settings.semaphore_path,
                  message.time, at_start);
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
  End end = run(platform, static_cast<int>(arguments.size()), pointers.data());
  return nota::end_run(platform, end.ending, end.object);
}
