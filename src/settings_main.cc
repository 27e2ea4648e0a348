// nota-settings: shows the settings of a NOTA program file, or sets them
// without the dialog (settings/settings_command.h).
//
// The run order, as in main.cc: each step returns what became of it, and
// the first that fails decides how the run ends.

#include <string>
#include <vector>

#include "console.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/settings_command.h"
#include "settings/settings_text.h"

namespace {

using namespace nota;

// How the run ends, and what the ending's line names.
struct NamedEnding {
  SettingsEnding ending;
  std::string object;
};

// PROGRAM, or the nota beside this program.
ProgramFile program_to_use(ProgramFiles& programs, const SettingsCommand& command,
                           const char* argv0) {
  if (command.program != nullptr) return programs.program_file(command.program);
  const ProgramFile own = programs.own_program(argv0);
  return programs.program_file(programs.file_beside(own, "nota").c_str());
}

// How a program file's settings that couldn't be loaded or stored end the
// run, naming `path`; `stored` where they could.
NamedEnding tail_ending(TailResult result, const std::string& path) {
  switch (result) {
    case TailResult::ok: break;
    case TailResult::cant_open:
    case TailResult::cant_replace: return {SettingsEnding::cant_open, path};
    case TailResult::rejected: return {SettingsEnding::bad, path};
  }
  return {SettingsEnding::stored, ""};
}

// The settings of the program OLD as assignments, for an upgrade.
NamedEnding take_settings_from(ProgramFiles& programs, const char* old,
                               std::vector<Assignment>* assignments) {
  const ProgramFile program = programs.program_file(old);
  Settings settings;
  const NamedEnding loaded =
      tail_ending(load_settings(programs, program, &settings), program.shown_path);
  if (loaded.ending == SettingsEnding::stored) *assignments = assignments_of(settings);
  return loaded;
}

// Each step takes the roles of the platform that it uses, and only those.
NamedEnding run(Platform& platform, const std::vector<std::string>& arguments) {
  StandardStreams& console = platform;
  CommandLine& command_line = platform;
  ProgramFiles& programs = platform;
  WorkingDirectory& directories = platform;
  Paths& paths = platform;

  SettingsCommand command;
  std::string object;
  const std::vector<std::string> args(arguments.begin() + (arguments.empty() ? 0 : 1),
                                      arguments.end());
  CommandProblem problem = read_settings_command(args, &command, &object);
  if (problem != CommandProblem::none) return {ending_for(problem), object};
  if (command.help) return {SettingsEnding::help, ""};
  if (command.version) return {SettingsEnding::version, "nota-settings " NOTA_VERSION};
  // Argument zero is not among `args`.
  for (Assignment& assignment : command.assignments)
    assignment.spelled_exactly =
        command_line.argument_spelled_exactly(assignment.argument + 1);
  if (command.take_from != nullptr) {
    NamedEnding taken =
        take_settings_from(programs, command.take_from, &command.assignments);
    if (taken.ending != SettingsEnding::stored) return taken;
  }

  const ProgramFile program = program_to_use(
      programs, command, arguments.empty() ? nullptr : arguments[0].c_str());

  Settings settings;
  const NamedEnding loaded =
      tail_ending(load_settings(programs, program, &settings), program.shown_path);
  if (loaded.ending != SettingsEnding::stored) return loaded;

  if (command.assignments.empty()) {
    const std::string text = format_settings(settings);
    console.write_stdout(text.data(), text.size());
    return {SettingsEnding::shown, ""};
  }

  // A netmail directory is tried by entering it, as the dialog tries it.
  DirectoryGuard start(directories);
  directories.set_core_directory(start.handle());
  std::string refused;
  if (!apply_assignments(paths, start, command.assignments, &settings, &refused))
    return {SettingsEnding::refused, refused};
  // Every file that holds the settings beside the program, as setup keeps
  // them in step.
  std::string failed = program.shown_path;
  const TailResult stored =
      store_settings(programs, program_files(programs, program), settings, &failed);
  return tail_ending(stored, failed);
}

}  // namespace

int main(int argc, char** argv) {
  // Out of memory, it ends as nota does, and setup's copy of the program
  // goes along.
  nota::Platform& platform = nota::native_platform();
  nota::end_runs_without_memory(platform);
  NamedEnding end = run(platform, platform.arguments(argc, argv));
  return nota::end_settings_run(platform, end.ending, end.object);
}
