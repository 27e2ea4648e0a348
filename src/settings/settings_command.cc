/*
 * Turns a command line into checked settings, and a finished run into its message and exit status.
 * The parser fills a SettingsCommand, or names a CommandProblem that ending_for maps to an ending.
 * Values from --set and those that assignments_of takes from another program's settings have the
 * same form, so apply_assignments can put both through the setup dialog's own tests. Ending texts
 * and statuses sit in one table, which end_settings_run searches.
 */
#include "settings/settings_command.h"

#include <cstring>

#include "console.h"
#include "message/node_address.h"
#include "settings/setup.h"

namespace nota {
namespace {

constexpr char kUsage[] =
    "Usage:\n"
    "  nota-settings [PROGRAM]\n"
    "  nota-settings --set KEY=VALUE... [PROGRAM]\n"
    "  nota-settings --set-from OLD [PROGRAM]\n"
    "  nota-settings --help | --version\n"
    "Shows the settings of the NOTA program PROGRAM (by default the nota\n"
    "beside nota-settings), one KEY=VALUE a line, or sets them, each value\n"
    "tested as the setup dialog tests its answer:\n"
    "  netmail=DIRECTORY     the netmail directory, which must exist\n"
    "  semaphore=PATH        the new-mail semaphore; nul disables it\n"
    "  origin=Z:N/F[.P]      the system's own address\n"
    "--set-from sets the three settings of the program OLD, as --set would.\n";

struct SettingsEndingLine {
  SettingsEnding ending;
  SettingsStatus status;
  const char* format;  // with %s for the object; none for a quiet end
  bool usage;          // the usage text follows
};

// An ending needs a row here: without one, end_settings_run prints nothing and returns
// ExitStatus::failed. Each format is given one string, the object, so it can hold one %s at most.
constexpr SettingsEndingLine kSettingsEndingLines[] = {
    {SettingsEnding::shown, SettingsStatus::ok, nullptr, false},
    {SettingsEnding::stored, SettingsStatus::ok, nullptr, false},
    {SettingsEnding::help, SettingsStatus::ok, nullptr, true},
    {SettingsEnding::version, SettingsStatus::ok, "%s\n", false},
    {SettingsEnding::cant_open, SettingsStatus::cant_open, kCantOpen, false},
    {SettingsEnding::bad, SettingsStatus::bad, kBadFile, false},
    {SettingsEnding::refused, SettingsStatus::refused, "%s\n", false},
    {SettingsEnding::unknown_option, SettingsStatus::wrong_usage, "Unknown option %s!\n",
     true},
    {SettingsEnding::unknown_setting, SettingsStatus::wrong_usage,
     "Unknown setting %s!\n", true},
    {SettingsEnding::given_twice, SettingsStatus::wrong_usage,
     "Setting %s given twice!\n", true},
    {SettingsEnding::nothing_to_set, SettingsStatus::wrong_usage,
     "No KEY=VALUE after --set!\n", true},
    {SettingsEnding::nothing_to_take_from, SettingsStatus::wrong_usage,
     "No OLD after --set-from!\n", true},
    {SettingsEnding::extra_argument, SettingsStatus::wrong_usage,
     "Unexpected argument %s!\n", true},
};

constexpr struct {
  Refusal refusal;
  const char* why;
} kRefusalReasons[] = {
    {Refusal::too_long, "longer than 79 characters"},
    {Refusal::not_a_full_path, "not a full path"},
    {Refusal::not_in_code_page, "not in the code page"},
    {Refusal::no_such_directory, "no such directory"},
    {Refusal::not_a_directory, "not a directory"},
    {Refusal::permission_denied, "permission denied"},
    {Refusal::cant_enter, "can't be entered"},
    {Refusal::not_an_address, "not a node address"},
};

const char* reason_for(Refusal refusal) {
  for (const auto& row : kRefusalReasons) {
    if (row.refusal == refusal) return row.why;
  }
  return "refused";
}

// KEY=VALUE: letters a to z, then "=".
bool is_assignment(const std::string& arg) {
  std::string::size_type equals = arg.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  // netmail=/n passes, while /a=b and Net=x fail at their first character and so count as a
  // program's name.
  for (std::string::size_type i = 0; i < equals; ++i) {
    if (arg[i] < 'a' || arg[i] > 'z') return false;
  }
  return true;
}

// What no answer to the dialog can hold: the end of its line, or 0x1A,
// which ends the input.
bool holds_line_end(const std::string& value) {
  return value.find_first_of("\r\n\x1a") != std::string::npos;
}

// Returns false so that a caller can refuse and return in one statement. An empty value is shown
// as two quotes, as in: origin address "": empty.
bool refuse(const Assignment& assignment, const char* why, std::string* refused) {
  *refused = std::string(assignment.setting->what) + " " +
             (assignment.value.empty() ? "\"\"" : assignment.value) + ": " + why;
  return false;
}

}  // namespace

// `at` moves past the option and what belongs to it; what is left may be one PROGRAM and nothing
// more. `take_from` and `program` point into the strings of `args`, so `args` must outlive
// `command` and stay unchanged.
CommandProblem read_settings_command(const std::vector<std::string>& args,
                                     SettingsCommand* command, std::string* object) {
  size_t at = 0;
  bool set = false;
  if (at < args.size() && (args[at] == "--help" || args[at] == "/?")) {
    command->help = true;
    ++at;
  } else if (at < args.size() && args[at] == "--set-from") {
    ++at;
    object->clear();
    if (at == args.size()) return CommandProblem::nothing_to_take_from;
    *object = args[at];
    if (args[at][0] == '-') return CommandProblem::unknown_option;
    command->take_from = args[at].c_str();
    ++at;
  } else if (at < args.size() && args[at] == "--version") {
    command->version = true;
    ++at;
  } else if (at < args.size() && args[at] == "--set") {
    set = true;
    // Stops at the first argument that is no assignment and leaves it for the PROGRAM test below.
    for (++at; at < args.size() && is_assignment(args[at]); ++at) {
      const std::string& arg = args[at];
      std::string::size_type equals = arg.find('=');
      const SettingName* setting = find_setting(arg.data(), equals);
      *object = arg;
      if (setting == nullptr) return CommandProblem::unknown_setting;
      for (const Assignment& given : command->assignments) {
        // Equal keys give equal pointers, as both come from find_setting. kSettingNames is a
        // constant in a header, so each source file has its own copy: pointers made in
        // assignments_of, from this file's copy, would not match these.
        if (given.setting == setting) {
          *object = setting->name;
          return CommandProblem::given_twice;
        }
      }
      // Only the first "=" splits: semaphore=/a=b gives the value /a=b.
      command->assignments.push_back({setting, arg.substr(equals + 1), at});
    }
    if (command->assignments.empty()) {
      object->clear();
      // An option after --set is named as such; --set alone, or with just a program's name, is
      // nothing_to_set.
      if (at < args.size() && args[at][0] == '-') {
        *object = args[at];
        return CommandProblem::unknown_option;
      }
      return CommandProblem::nothing_to_set;
    }
  }
  // --help and --version take no PROGRAM, so with --help x the x is reported as an extra argument
  // below.
  if (!command->help && !command->version && at < args.size()) {
    *object = args[at];
    if (args[at][0] == '-') return CommandProblem::unknown_option;
    // Outside --set an assignment is not read as a program's name: origin=1:2/3 alone is refused
    // here.
    if (!set && is_assignment(args[at])) return CommandProblem::extra_argument;
    command->program = args[at].c_str();
    ++at;
  }
  if (at < args.size()) {
    *object = args[at];
    return CommandProblem::extra_argument;
  }
  // The option branches and PROGRAM leave their last argument in `object`.
  object->clear();
  return CommandProblem::none;
}

// `argument` and `spelled_exactly` keep their defaults, since these values come from no
// command-line argument.
std::vector<Assignment> assignments_of(const Settings& old) {
  std::vector<Assignment> assignments;
  for (const SettingName& setting : kSettingNames) {
    std::string value;
    switch (setting.key) {
      case SettingKey::netmail: value = old.netmail_directory; break;
      case SettingKey::semaphore:
        // An empty value would be refused by apply_assignments, so a disabled semaphore travels as
        // "nul", which accept_semaphore_answer turns back into an empty path.
        value = old.semaphore_path[0] != '\0' ? old.semaphore_path : kNoSemaphore;
        break;
      case SettingKey::origin: value = format_node_address(old.origin, true); break;
    }
    assignments.push_back({&setting, value});
  }
  return assignments;
}

bool apply_assignments(Paths& paths, DirectoryGuard& start,
                       const std::vector<Assignment>& assignments, Settings* settings,
                       std::string* refused) {
  for (const Assignment& assignment : assignments) {
    const char* value = assignment.value.c_str();
    // Must come before the accept functions: given an empty answer, they fall back on the current
    // value instead of refusing.
    if (assignment.value.empty()) return refuse(assignment, "empty", refused);
    if (holds_line_end(assignment.value))
      return refuse(assignment, "holds a line end or 0x1A", refused);
    // The dialog reads no answer longer than its fields.
    if (assignment.value.size() >= kAnswerSize)
      return refuse(assignment, reason_for(Refusal::too_long), refused);
    Refusal why = Refusal::cant_enter;
    bool accepted = false;
    // A look-alike of a path names another file; one of an address is the
    // same number.
    if (!assignment.spelled_exactly && assignment.setting->key != SettingKey::origin)
      return refuse(assignment, reason_for(Refusal::not_in_code_page), refused);
    // Passing `why` makes these functions record the reason for a refusal; the dialog calls them
    // without it.
    switch (assignment.setting->key) {
      case SettingKey::netmail:
        accepted = accept_netmail_answer(paths, start, value, settings, &why);
        break;
      case SettingKey::semaphore:
        accepted = accept_semaphore_answer(paths, value, settings, &why);
        break;
      case SettingKey::origin:
        accepted = accept_address_answer(value, settings, &why);
        break;
    }
    if (!accepted) return refuse(assignment, reason_for(why), refused);
  }
  return true;
}

SettingsEnding ending_for(CommandProblem problem) {
  switch (problem) {
    case CommandProblem::unknown_option: return SettingsEnding::unknown_option;
    case CommandProblem::unknown_setting: return SettingsEnding::unknown_setting;
    case CommandProblem::given_twice: return SettingsEnding::given_twice;
    case CommandProblem::nothing_to_set: return SettingsEnding::nothing_to_set;
    case CommandProblem::nothing_to_take_from:
      return SettingsEnding::nothing_to_take_from;
    case CommandProblem::extra_argument: return SettingsEnding::extra_argument;
    // none is no problem and would end as help, so a caller has to test for it first.
    case CommandProblem::none: break;
  }
  return SettingsEnding::help;
}

int end_settings_run(StandardStreams& console, SettingsEnding ending,
                     const std::string& object) {
  for (const SettingsEndingLine& line : kSettingsEndingLines) {
    if (line.ending != ending) continue;
    if (line.format != nullptr) print(console, line.format, object.c_str());
    // Printed through "%s", so that a percent sign in the text would not be read as a format.
    if (line.usage) print(console, "%s", kUsage);
    return static_cast<int>(line.status);
  }
  return static_cast<int>(ExitStatus::failed);
}

}  // namespace nota
