// NOTA: drops one netmail message into the netmail directory.
//
// The run order, one step after another; each step reports its own
// failure and main turns it into the run's exit status.

#include "console.h"
#include "edition.h"
#include "message/attributes.h"
#include "message/msg_file.h"
#include "message/msg_header.h"
#include "message/node_address.h"
#include "message/semaphore.h"
#include "message/write_message.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/setup.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadAddress = 3;
constexpr int kExitCantCreate = 4;
constexpr int kExitSettingsOrWrite = 5;

}  // namespace

int main(int argc, char** argv) {
  using namespace nota;
  Platform& platform = native_platform();
  const ProgramFile program = platform.own_program(argc > 0 ? argv[0] : nullptr);
  const Edition& edition = edition_for(program.started_as);

  Settings settings;
  if (load_settings(platform, program, &settings) != 0)
    return kExitSettingsOrWrite;

  if (edition.has_setup && argc == 2 && is_setup_switch(argv[1]))
    return run_setup(platform, program.name.c_str(), &settings);

  if (argc < 6) {
    print_usage(platform, edition);
    return kExitOk;
  }

  const Attributes attributes = scan_attributes(platform, argv[1]);

  NodeAddress dest;
  if (parse_node_address(argv[4], settings.origin.zone, edition.number_scan,
                         &dest) != 0) {
    print(platform, kBadAddress, argv[4]);
    return kExitBadAddress;
  }

  MsgHeader header;
  const int64_t message_time =
      fill_header(platform, argv[2], argv[3], argv[5], attributes.word, dest,
                  settings.origin, &header);

  RememberedLocation start;
  if (enter_netmail_directory(platform, settings.netmail_directory, &start) !=
      EnterResult::ok) {
    print(platform, kCantChangeTo, settings.netmail_directory);
    return kExitCantCreate;
  }

  int64_t number = 0;
  if (next_message_number(platform, edition.highest_message_number, &number) !=
      ListResult::ok) {
    restore_directory(platform, start);
    print(platform, kCantRead, settings.netmail_directory);
    return kExitCantCreate;
  }
  MessageFile file(platform);
  if (create_message_file(platform, number, edition.highest_message_number,
                          &file) != CreateResult::ok) {
    restore_directory(platform, start);
    print(platform, kCantCreate, file.name());
    return kExitCantCreate;
  }

  const WriteResult written =
      write_message(platform, edition.text_mode, &file, header, dest,
                    settings.origin, attributes.flags, message_time);
  restore_directory(platform, start);
  if (written == WriteResult::no_number) {
    print(platform, kCantCreate, file.name());
    return kExitCantCreate;
  }
  if (written != WriteResult::ok) {
    print(platform, kWriteFailed, file.name());
    return kExitSettingsOrWrite;
  }

  touch_semaphore(platform, edition.semaphore_stamp, settings.semaphore_path,
                  message_time);
  print(platform, kDone);
  return kExitOk;
}
