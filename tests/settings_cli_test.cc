// End to end: nota-settings on copies of the finished program, and the
// same answers through nota-dos /setup, which must leave the same bytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialog_text.h"
#include "run_program.h"
#include "settings/settings.h"
#include "test_support.h"

namespace nota {
namespace {

namespace fs = std::filesystem;

const std::string kSettingsProgram = NOTA_SETTINGS_PROGRAM;

// The whole output of nota-settings for one set of settings, three lines in a fixed order. A
// disabled semaphore is passed here as "nul", the way it is shown, while configure takes it as an
// empty string.
std::string shown(const std::string& netmail, const std::string& semaphore,
                  const std::string& origin) {
  return "netmail=" + netmail + "\nsemaphore=" + semaphore + "\norigin=" + origin + "\n";
}

// Keeps two copies of the program that start with the same bytes: bin/nota, which nota-settings
// changes, and dialog/nota, which the setup dialog changes. A test makes the same change in both
// ways and compares the files byte for byte. Runs start in the work directory, where a stray file
// would show up.
class SettingsCliTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Messages are compared to the letter with strings built from path, so dir_ is brought to its
    // final form before anything is built from it.
    dir_ = real_path(dir_);
    for (const char* sub : {"bin", "dialog", "work", "net", "Mail"}) make_dir(sub);
    // The settings a test starts from unless it calls configure itself. Mail is the second
    // existing directory, for tests that change the netmail directory.
    configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
  }

  // A new bin/nota (and bin/nota-dos linked to it), with older text behind
  // each path's NUL, and the same bytes at dialog/nota for setup runs.
  void configure(const std::string& netmail, const std::string& semaphore,
                 const NodeAddress& origin) {
    Settings settings;
    fill_field(settings.netmail_directory, netmail);
    fill_field(settings.semaphore_path, semaphore);
    settings.origin = origin;
    for (const char* dir : {"bin", "dialog"}) {
      // Removed first, because copy_program would otherwise truncate the existing file in place.
      // That file would keep the owner an earlier row gave it, and one left at mode 0555 could not
      // be opened except by root.
      fs::remove(path(std::string(dir) + "/nota"));
      // A failed ASSERT leaves configure alone: the calling test is marked as failed but runs on.
      ASSERT_EQ(copy_program(path(dir), settings), path(std::string(dir) + "/nota"));
      // Differs from the 0755 that copy_program sets, so a store that fell back to a usual mode
      // instead of keeping the file's own would be noticed.
      set_mode(path(std::string(dir) + "/nota"), 0751);
    }
    program_ = path("bin/nota");
    // Read again at each configure, so a test with several rows compares with the bytes of the row
    // it is in.
    original_ = read_file(program_);
  }

  // nota-settings from the work directory, started from `tool`.
  RunResult settings(const std::vector<std::string>& args, bool as_nobody = false,
                     const std::string& tool = kSettingsProgram) {
    RunOptions options;
    options.directory = path("work");
    options.as_nobody = as_nobody;
    RunResult result = run_program(tool, args, options);
    // Checked here for all callers: what nota-settings has to say, refusals included, is expected
    // on standard output.
    EXPECT_EQ(result.err, "");
    return result;
  }

  // --set with `assignments` on bin/nota.
  RunResult set(std::vector<std::string> assignments, bool as_nobody = false) {
    // Puts the words in the order the command line wants: {"origin=9:9/9"} becomes --set
    // origin=9:9/9 and then the path of bin/nota.
    assignments.insert(assignments.begin(), "--set");
    assignments.push_back(program_);
    return settings(assignments, as_nobody);
  }

  // A setup run of dialog/nota-dos answering `input`.
  RunResult dialog(const std::string& input) {
    RunOptions options;
    // One line for each question, in the dialog's order: netmail directory, origin, semaphore. An
    // empty line keeps the present value, so "\n9:9/9\n\n" changes the origin alone.
    options.stdin_data = input;
    options.directory = path("work");
    return run_program(path("dialog/nota-dos"), {"/setup"}, options);
  }

  std::string program_;
  std::string original_;
};

TEST_F(SettingsCliTest, ShowsTheSettingsOneALine) {
  const struct {
    std::string netmail;
    std::string semaphore;
    NodeAddress origin;
    std::string out;
    const char* why;
  } rows[] = {
      // clang-format off
      {path("net"), path("net/new.now"), {1, 2, 3, 0},
       shown(path("net"), path("net/new.now"), "1:2/3"), "no point; the older text stays unseen"},
      {path("net"), "", {1, 2, 3, 4}, shown(path("net"), "nul", "1:2/3.4"),
       "a disabled semaphore is nul; a point"},
      {"C:\\FIDO\\MSGBASE\\NETMAIL", "E:\\TMP\\NEWNET.NOW", {65535, 0, 65535, 65535},
       shown("C:\\FIDO\\MSGBASE\\NETMAIL", "E:\\TMP\\NEWNET.NOW", "65535:0/65535.65535"),
       "values as the file holds them, whatever they are"},
      {"/" + std::string(78, 'n'), "/" + std::string(78, 's'), {2, 5020, 100, 0},
       shown("/" + std::string(78, 'n'), "/" + std::string(78, 's'), "2:5020/100"),
       "79 characters each"},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    configure(row.netmail, row.semaphore, row.origin);
    // The link has to give the same lines as the file itself, and showing the settings must not
    // write: the bytes are compared after both runs.
    for (const std::string& name : {program_, path("bin/nota-dos")}) {
      RunResult run = settings({name});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, row.out);
    }
    EXPECT_EQ(read_file(program_), original_);
  }
}

// Without PROGRAM, the nota beside nota-settings: a copy of it in bin/,
// also started through a link from elsewhere.
TEST_F(SettingsCliTest, ReadsTheNotaBesideItByDefault) {
  // The tool has to lie beside the test's own nota; started from the build it would look beside
  // itself there.
  fs::copy_file(kSettingsProgram, path("bin/nota-settings"));
  set_mode(path("bin/nota-settings"), 0755);
  // The work directory holds no nota, so a run through this link succeeds only if the tool follows
  // the link to where it really lies.
  fs::create_symlink(path("bin/nota-settings"), path("work/linked"));
  const std::string expected = shown(path("net"), path("net/new.now"), "1:2/3");
  for (const std::string& tool : {path("bin/nota-settings"), path("work/linked")}) {
    SCOPED_TRACE(tool);
    RunResult run = settings({}, false, tool);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected);
  }
  // --set without PROGRAM must change the same neighbour. The result is read back with the path
  // given, so that the check doesn't rest on the default it is testing.
  ASSERT_EQ(settings({"--set", "origin=4:5/6"}, false, path("bin/nota-settings")).status,
            0);
  EXPECT_EQ(settings({program_}).out, shown(path("net"), path("net/new.now"), "4:5/6"));

  // With the file gone, the message shows which path the tool worked out for itself.
  fs::remove(program_);
  RunResult missing = settings({}, false, path("bin/nota-settings"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Can't open " + program_ + "!\n");
}

// Each subset of the settings, in any order, leaves the bytes that the
// dialog leaves with the same answers (and Enter at the other questions).
TEST_F(SettingsCliTest, SetLeavesTheBytesTheDialogLeaves) {
  // A slash and 78 letters make 79 characters, the longest path taken; the test of refused values
  // has the 80 that are too long.
  const std::string s79 = "/" + std::string(78, 's');
  // Some values change on the way in: NuL in mixed case disables the semaphore, 2/5.1 without a
  // zone comes out as 1:2/5.1, and a net of -1 becomes 65535. Others are kept as typed, such as
  // the slash after Mail and a semaphore path that doesn't exist.
  const struct {
    std::vector<std::string> assignments;
    std::string answers;  // to the dialog's three questions
    std::string out;      // what nota-settings shows afterwards
  } rows[] = {
      // clang-format off
      {{"netmail=" + path("Mail")}, path("Mail") + "\n\n\n",
       shown(path("Mail"), path("net/new.now"), "1:2/3")},
      {{"origin=9:8/7.6"}, "\n9:8/7.6\n\n", shown(path("net"), path("net/new.now"), "9:8/7.6")},
      {{"semaphore=NuL"}, "\n\nNuL\n", shown(path("net"), "nul", "1:2/3")},
      {{"semaphore=/No/Such/New.Now", "netmail=" + path("Mail/")},
       path("Mail/") + "\n\n/No/Such/New.Now\n",
       shown(path("Mail/"), "/No/Such/New.Now", "1:2/3")},
      {{"origin=2/5.1", "semaphore=" + s79}, "\n2/5.1\n" + s79 + "\n",
       shown(path("net"), s79, "1:2/5.1")},
      {{"semaphore=nul", "origin=-1/2", "netmail=/"}, "/\n-1/2\nnul\n",
       shown("/", "nul", "1:65535/2")},
      {{"origin=1:2/3", "netmail=" + path("net"), "semaphore=" + path("net/new.now")},
       "\n\n\n", shown(path("net"), path("net/new.now"), "1:2/3")},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answers);
    // The row before has changed both copies, so both go back to the same bytes before either is
    // touched.
    configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
    RunResult run = set(row.assignments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(dialog(row.answers).status, 0);
    // The whole files are compared, which takes in the older text behind each path's NUL: --set
    // has to treat those bytes just as the dialog does.
    EXPECT_EQ(read_file(program_), read_file(path("dialog/nota")));
    EXPECT_EQ(mode_of(program_), 0751u);
    EXPECT_EQ(settings({program_}).out, row.out);
    // The exact lists show that a store leaves no temporary file, neither beside the program nor
    // in the current directory.
    EXPECT_EQ(list(path("bin")), (std::vector<std::string>{"nota", "nota-dos"}));
    EXPECT_EQ(list(path("work")), std::vector<std::string>{});
  }
}

// What nota-settings shows, handed back to --set, changes nothing.
TEST_F(SettingsCliTest, ShownLinesGoBackAsTheyAre) {
  // The empty semaphore is shown as nul, so this also checks that nul goes back to the disabled
  // state, with the older bytes behind it untouched.
  configure(path("Mail"), "", NodeAddress{3, 4, 5, 6});
  std::string out = settings({program_}).out;
  std::vector<std::string> lines;
  // Cuts the output at its line ends and leaves them out, since a value that holds a line end is
  // refused. What remains of each line is a KEY=VALUE word for set.
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(set(lines).status, 0);
  EXPECT_EQ(read_file(program_), original_);
}

TEST_F(SettingsCliTest, ARefusedValueNamesItselfAndChangesNothing) {
  write_file("file", "");
  // Brings the path to 80 characters, one more than fits. With a dir_ of 20 characters, the slash
  // and 59 letters make up the rest. The directory is then really made, so its length is the one
  // reason to refuse it.
  const std::string long_dir = path(std::string(79 - dir_.size(), 'y'));
  ASSERT_EQ(long_dir.size(), 80u);
  make_dir(long_dir);
  // The last two rows give several assignments. In the first of them one bad semaphore holds back
  // the valid origin and netmail too; in the other two values are bad, and one line, for the
  // netmail directory, is the whole answer.
  const struct {
    std::vector<std::string> assignments;
    std::string out;
  } rows[] = {
      // clang-format off
      {{"netmail=" + path("missing")}, "netmail directory " + path("missing") + ": no such directory"},
      {{"netmail=" + path("file")}, "netmail directory " + path("file") + ": not a directory"},
      {{"netmail=" + path("file/x")}, "netmail directory " + path("file/x") + ": no such directory"},
      {{"netmail=Mail"}, "netmail directory Mail: not a full path"},
      {{"netmail=" + long_dir}, "netmail directory " + long_dir + ": longer than 79 characters"},
      {{"netmail="}, "netmail directory \"\": empty"},
      {{"semaphore=new.now"}, "semaphore path new.now: not a full path"},
      {{"semaphore=NUL "}, "semaphore path NUL : not a full path"},
      {{"semaphore=/" + std::string(79, 's')},
       "semaphore path /" + std::string(79, 's') + ": longer than 79 characters"},
      {{"semaphore="}, "semaphore path \"\": empty"},
      {{"origin=1:2"}, "origin address 1:2: not a node address"},
      {{"origin=1:2/x"}, "origin address 1:2/x: not a node address"},
      {{"origin=1:2/" + std::string(80, '3')},
       "origin address 1:2/" + std::string(80, '3') + ": longer than 79 characters"},
      {{"netmail=" + path("Mail") + "\n"},
       "netmail directory " + path("Mail") + "\n: holds a line end or 0x1A"},
      {{"origin=1:2/3", "netmail=" + path("Mail"), "semaphore=x"},
       "semaphore path x: not a full path"},
      {{"netmail=" + path("missing"), "origin=x"},
       "netmail directory " + path("missing") + ": no such directory"},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.out);
    RunResult run = set(row.assignments);
    // The statuses tell the causes apart: 3 is a refused value, 1 a program file that can't be
    // opened or replaced, 2 a file without settings and 4 a wrong command line.
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, row.out + "\n");
    EXPECT_EQ(read_file(program_), original_);
    EXPECT_EQ(list(path("bin")), (std::vector<std::string>{"nota", "nota-dos"}));
    EXPECT_EQ(list(path("work")), std::vector<std::string>{});
  }
}

TEST_F(SettingsCliTest, ACommandLineItDoesNotTakeChangesNothing) {
  // Assignments stand between --set and PROGRAM: after PROGRAM even netmail=/ is an unexpected
  // argument, and without --set so is origin=1:2/3. --help and --version stand alone, so a path
  // after them is refused, and --help after --set is an unknown option.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      // clang-format off
      {{"--set", "colour=red", program_}, "Unknown setting colour=red!"},
      {{"--set", "origin=1:2/3", "origin=1:2/4", program_}, "Setting origin given twice!"},
      {{"--set", program_}, "No KEY=VALUE after --set!"},
      {{"--set"}, "No KEY=VALUE after --set!"},
      {{"--set", "--help"}, "Unknown option --help!"},
      {{"--sett", "origin=1:2/3", program_}, "Unknown option --sett!"},
      {{"-s"}, "Unknown option -s!"},
      {{"--set", "origin=1:2/3", program_, "x"}, "Unexpected argument x!"},
      {{"--set", "origin=1:2/3", program_, "netmail=/"}, "Unexpected argument netmail=/!"},
      {{"origin=1:2/3"}, "Unexpected argument origin=1:2/3!"},
      {{program_, program_}, "Unexpected argument " + program_ + "!"},
      {{"--help", program_}, "Unexpected argument " + program_ + "!"},
      {{"--set-from"}, "No OLD after --set-from!"},
      {{"--set-from", "-x", program_}, "Unknown option -x!"},
      {{"--set-from", program_, program_, "x"}, "Unexpected argument x!"},
      {{"--set-from", program_, "origin=1:2/3"}, "Unexpected argument origin=1:2/3!"},
      {{"--version", program_}, "Unexpected argument " + program_ + "!"},
      // clang-format on
  };
  // Fetched before the rows because the full usage text is the tail of each expected output, after
  // the line that names the mistake.
  const RunResult help = settings({"--help"});
  EXPECT_EQ(help.status, 0);
  // Just the first line is fixed here, 7 characters with its line end, so the rest of the text can
  // be reworded freely.
  EXPECT_EQ(help.out.substr(0, 7), "Usage:\n");
  const RunResult question = settings({"/?"});
  EXPECT_EQ(question.status, 0);
  EXPECT_EQ(question.out, help.out);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    RunResult run = settings(row.args);
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, row.line + "\n" + help.out);
    EXPECT_EQ(read_file(program_), original_);
  }
}

TEST_F(SettingsCliTest, VersionIsOneLine) {
  const RunResult version = settings({"--version"});
  EXPECT_EQ(version.status, 0);
  // The compiler joins neighbouring string literals, so NOTA_VERSION has to be a quoted string
  // itself.
  EXPECT_EQ(version.out, "nota-settings " NOTA_VERSION "\n");
  EXPECT_EQ(read_file(program_), original_);
}

TEST_F(SettingsCliTest, AFileThatCantBeReadOrHoldsNoSettings) {
  write_file("short", "KV");
  std::string damaged = original_;
  // The trailer is the last kTrailerSize bytes of the program, so this is its first byte. The rest
  // stays as in a good program, and the one wrong byte must be enough for a refusal.
  damaged[damaged.size() - kTrailerSize] = 'k';
  write_file("damaged", damaged);
  write_file("plain", std::string(4096, 'x'));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  const struct {
    std::string program;
    int status;
    std::string out;
  } rows[] = {
      {path("missing"), 1, "Can't open " + path("missing") + "!\n"},
      {"relative-missing", 1, "Can't open relative-missing!\n"},
      // No writer ever comes: refused at once, not waited for.
      {path("fifo"), 1, "Can't open " + path("fifo") + "!\n"},
      {path("short"), 2, "Bad " + path("short") + "!\n"},
      {path("damaged"), 2, "Bad " + path("damaged") + "!\n"},
      {path("plain"), 2, "Bad " + path("plain") + "!\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program);
    // Both ways in are tried, since --set has to read the old settings before it stores new ones
    // and must fail with the same line and status as showing them.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{row.program},
          std::vector<std::string>{"--set", "origin=1:2/3", row.program}}) {
      RunResult run = settings(args);
      EXPECT_EQ(run.status, row.status);
      EXPECT_EQ(run.out, row.out);
    }
  }
  // The --set runs must not have added a trailer to files that had none.
  EXPECT_EQ(read_file("damaged"), damaged);
  EXPECT_EQ(read_file("plain"), std::string(4096, 'x'));
}

// An upgrade: --set-from takes the three settings of another program
// file, and stores what typing them in the dialog stores (each over the
// new program's own older bytes).
TEST_F(SettingsCliTest, SetFromTakesTheSettingsOfAnotherProgram) {
  make_dir("old");
  const struct {
    std::string netmail;
    std::string semaphore;
    NodeAddress origin;
    // A disabled semaphore has to be typed as nul here: an empty answer would keep the net/new.now
    // that configure stored.
    std::string answers;  // the same, typed in the dialog
    const char* why;
  } rows[] = {
      // clang-format off
      {path("Mail"), "", {4, 5, 6, 7}, path("Mail") + "\n4:5/6.7\nnul\n",
       "a disabled semaphore and a point"},
      {path("net"), "/No/Such/New.Now", {2, 5020, 100, 0},
       "\n2:5020/100\n/No/Such/New.Now\n", "a semaphore that need not exist"},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
    fs::remove(path("old/nota"));
    // The old program is made without the older text that configure leaves behind each NUL.
    // Copying its fields whole, instead of the values in them, would therefore give other bytes
    // than the dialog does.
    ASSERT_EQ(
        copy_program(path("old"), test_settings(row.netmail, row.semaphore, row.origin)),
        path("old/nota"));
    const std::string old = read_file(path("old/nota"));
    RunResult run = settings({"--set-from", path("old/nota"), program_});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(dialog(row.answers).status, 0);
    EXPECT_EQ(read_file(program_), read_file(path("dialog/nota")));
    // The old program is a source and nothing more, so its own bytes must stay as they were.
    EXPECT_EQ(read_file(path("old/nota")), old);
    EXPECT_EQ(list(path("bin")), (std::vector<std::string>{"nota", "nota-dos"}));
  }

  // What can't be taken changes nothing: an old netmail directory that is
  // gone is refused as typing it would be.
  write_file("plain", std::string(4096, 'x'));
  fs::remove(path("old/nota"));
  // test_settings stores the path without asking whether the directory exists. The missing
  // directory is met when --set-from takes the value over.
  ASSERT_EQ(copy_program(path("old"), test_settings(path("gone"), "")), path("old/nota"));
  const struct {
    std::string old;
    int status;
    std::string out;
  } refused[] = {
      // clang-format off
      {path("old/nota"), 3, "netmail directory " + path("gone") + ": no such directory\n"},
      {path("missing"), 1, "Can't open " + path("missing") + "!\n"},
      {path("plain"), 2, "Bad " + path("plain") + "!\n"},
      // clang-format on
  };
  // Once is enough for the rows below: each of them has to leave the program unchanged, so the
  // next one starts from the same bytes.
  configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
  for (const auto& row : refused) {
    SCOPED_TRACE(row.old);
    RunResult run = settings({"--set-from", row.old, program_});
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(read_file(program_), original_);
  }
}

// Both names reach one file: --set through either changes it, and
// nota-dos stays a link.
TEST_F(SettingsCliTest, BothNamesKeepOneSetOfSettings) {
  for (const char* name : {"bin/nota-dos", "bin/nota"}) {
    SCOPED_TRACE(name);
    configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
    RunResult run = settings({"--set", "origin=7:7/7", path(name)});
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(dialog("\n7:7/7\n\n").status, 0);
    EXPECT_EQ(read_file(program_), read_file(path("dialog/nota")));
    // A store that renamed its new file over the name it was given would put a regular file in
    // place of the link, and the two names would then hold separate settings.
    EXPECT_TRUE(fs::is_symlink(path("bin/nota-dos")));
    EXPECT_EQ(fs::read_symlink(path("bin/nota-dos")), "nota");
    EXPECT_EQ(settings({path("bin/nota-dos")}).out,
              shown(path("net"), path("net/new.now"), "7:7/7"));
  }
}

// The write-back is setup's: what it refuses, --set refuses with setup's
// line and status, and the file stays as it was.
TEST_F(SettingsCliTest, AProgramFileSetupWouldNotReplace) {
  make_dir("spare");
  const struct {
    mode_t mode;
    std::string hard_link;  // made to the program, if any
    const char* why;
  } rows[] = {
      {0555, "", "no write bit for the owner counts as read-only, as root too"},
      {0751, "spare/nota", "a hard link: its other name would keep the old settings"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
    // Mode and hard link come after configure, which makes a new file with mode 0751 and would
    // undo both.
    set_mode(program_, row.mode);
    if (!row.hard_link.empty()) fs::create_hard_link(program_, path(row.hard_link));
    RunResult run = set({"origin=9:9/9"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Can't open " + program_ + "!\n");
    // With the hard link in place this also shows that the file wasn't rewritten in place, which
    // would have changed the bytes under both names.
    EXPECT_EQ(read_file(program_), original_);
    EXPECT_EQ(mode_of(program_), row.mode);
    EXPECT_EQ(list(path("bin")), (std::vector<std::string>{"nota", "nota-dos"}));
    if (!row.hard_link.empty()) fs::remove(path(row.hard_link));
  }
}

TEST_F(SettingsCliTest, PermissionsAsAnotherUser) {
  SKIP_UNLESS_NOBODY_POSSIBLE();
  struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // With bin open to everyone, a new file could be renamed over a program that belongs to someone
  // else. The refusals expected below therefore have to come from the owner and mode of the
  // program file, not from the directory.
  set_mode(path("bin"), 0777);
  set_mode(path("work"), 0777);
  make_dir("closed");
  set_mode(path("closed"), 0700);
  make_dir("closed/inner");
  // A copy the user may run, wherever the build is.
  make_dir("tool");
  fs::copy_file(kSettingsProgram, path("tool/nota-settings"));
  set_mode(path("tool/nota-settings"), 0755);
  const struct {
    uid_t owner;
    mode_t mode;
    std::vector<std::string> assignments;  // none: show the settings
    int status;
    std::string out;
    const char* why;
  } rows[] = {
      // clang-format off
      {0, 0600, {}, 1, "Can't open " + program_ + "!\n", "a file the user may not read"},
      {0, 0600, {"origin=9:9/9"}, 1, "Can't open " + program_ + "!\n",
       "nor set: the file can't be read"},
      {0, 0755, {}, 0, shown(path("net"), path("net/new.now"), "1:2/3"),
       "another user's file that may be read"},
      {0, 0755, {"origin=9:9/9"}, 1, "Can't open " + program_ + "!\n",
       "another user's file that only its owner may write"},
      {nobody->pw_uid, 0755, {"netmail=" + path("closed")}, 3,
       "netmail directory " + path("closed") + ": permission denied\n",
       "a directory of mode 0700 that the user may not enter"},
      {nobody->pw_uid, 0755, {"netmail=" + path("closed/inner")}, 3,
       "netmail directory " + path("closed/inner") + ": permission denied\n",
       "a directory inside one the user may not search"},
      {nobody->pw_uid, 0755, {"origin=9:9/9"}, 0, "", "the user's own file"},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    configure(path("net"), path("net/new.now"), NodeAddress{1, 2, 3, 0});
    // configure has just made the file anew as root, so the owner is set again for each row. The
    // group is nobody's throughout, and none of the modes gives the group a write bit.
    ASSERT_EQ(::chown(program_.c_str(), row.owner, nobody->pw_gid), 0);
    set_mode(program_, row.mode);
    std::vector<std::string> args = row.assignments;
    // A row without assignments stays a plain run that shows the settings, with the program's path
    // as its one argument.
    if (!args.empty()) args.insert(args.begin(), "--set");
    args.push_back(program_);
    RunResult run = settings(args, true, path("tool/nota-settings"));
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.out);
    if (row.assignments.empty() || row.status != 0) {
      EXPECT_EQ(read_file(program_), original_);
    } else {
      // These answers match origin=9:9/9, the one assignment that succeeds in the rows. A further
      // row that succeeds with another value needs its own answers here.
      ASSERT_EQ(dialog("\n9:9/9\n\n").status, 0);
      EXPECT_EQ(read_file(program_), read_file(path("dialog/nota")));
    }
    struct stat st;
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, row.owner);
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky. A store has to keep the mode and, above, the owner.
    EXPECT_EQ(st.st_mode & 07777, row.mode);
    EXPECT_EQ(list(path("bin")), (std::vector<std::string>{"nota", "nota-dos"}));
  }
}

// Any user who may read the program may lock it, for as long as they
// like: setup and --set wait for that lock only so long, then end as for
// a file they can't open, with nothing changed.
TEST_F(SettingsCliTest, ALockAnotherUserHoldsIsWaitedForOnlySoLong) {
  SKIP_UNDER_AN_EMULATOR();
  SKIP_UNLESS_NOBODY_POSSIBLE();
  // flock opens the files as nobody, and the 0751 from configure gives other users no right to
  // read.
  for (const char* name : {"bin/nota", "dialog/nota"}) set_mode(path(name), 0755);
  const std::string dialog_program = path("dialog/nota");
  const std::string dialog_original = read_file(dialog_program);
  // Both files locked by nobody until its standard input closes.
  RunOptions options;
  options.as_nobody = true;
  // The first flock locks bin/nota and runs the second, which locks dialog/nota and runs cat. cat
  // ends when its input closes, and then both locks go.
  Child holder("flock", {"-x", program_, "flock", "-x", dialog_program, "cat"}, options);
  // dialog/nota is the later of the two locks, so once it is seen to be held, bin/nota is locked
  // as well.
  for (;;) {
    int fd = ::open(dialog_program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // If this attempt gets the lock, the holder isn't there yet. The close that follows gives the
    // lock up again, so that the holder can take it.
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    if (held) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  RunResult set_run, dialog_run;
  // Run side by side, so the test sits through the waiting time once and not twice. set_run is not
  // read until the join.
  std::thread setter([&] { set_run = set({"origin=9:9/9"}); });
  dialog_run = dialog("\n9:9/9\n\n");
  setter.join();
  // The locks are let go after both runs have ended, so each of them must have given up by itself.
  holder.close_input();
  EXPECT_EQ(holder.wait().status, 0);
  EXPECT_EQ(set_run.status, 1);
  EXPECT_EQ(set_run.out, "Can't open " + program_ + "!\n");
  EXPECT_EQ(dialog_run.status, 1);
  // All three prompts come before the refusal, with the present settings in them: the lock stops
  // the store, not the reading or the questions.
  EXPECT_EQ(dialog_run.out, netmail_prompt(path("net")) + address_prompt("1:2/3") +
                                semaphore_prompt(path("net/new.now")) + "Can't open " +
                                dialog_program + "!\n");
  EXPECT_EQ(read_file(program_), original_);
  EXPECT_EQ(read_file(dialog_program), dialog_original);
  for (const char* dir : {"bin", "dialog"})
    EXPECT_EQ(list(path(dir)), (std::vector<std::string>{"nota", "nota-dos"}));
}

// Many stores at once, --set and the dialog, while messages are written:
// each store is made in turn, the last one's stays, and every message
// carries one whole set. Set k names netmail directory d<k>, semaphore
// d<k>/sem and origin 1:2/<100 + k>.
TEST_F(SettingsCliTest, StoresAtOnceAreMadeOneAfterTheOther) {
  constexpr int kStores = 50;
  // Stores 0 to 9 go through the dialog and 10 to 49 through --set, so the two ways compete for
  // the same file.
  constexpr int kDialogs = 10;  // of them, the first ones
  constexpr int kMessages = 60;
  auto netmail = [&](int k) { return path("net/d" + std::to_string(k)); };
  auto origin = [](int k) { return "1:2/" + std::to_string(100 + k); };
  for (int k = 0; k < kStores; ++k) make_dir("net/d" + std::to_string(k));
  std::vector<std::unique_ptr<Child>> stores, messages;
  RunOptions work;
  work.directory = path("work");
  // Rounds 0 to 49 start a store and a message, rounds 50 to 59 a message alone. Waiting begins
  // after the last round, so that stores and messages can overlap.
  for (int k = 0; k < kStores || static_cast<int>(messages.size()) < kMessages; ++k) {
    if (k < kStores) {
      RunOptions options = work;
      if (k < kDialogs) {
        options.stdin_data = netmail(k) + "\n" + origin(k) + "\n" + netmail(k) + "/sem\n";
        stores.push_back(std::make_unique<Child>(
            path("bin/nota-dos"), std::vector<std::string>{"/setup"}, options));
      } else {
        stores.push_back(std::make_unique<Child>(
            kSettingsProgram,
            std::vector<std::string>{"--set", "netmail=" + netmail(k),
                                     "semaphore=" + netmail(k) + "/sem",
                                     "origin=" + origin(k), program_},
            options));
      }
    }
    RunOptions options = work;
    options.stdin_data = "text\n";
    // Odd rounds start through the link and even ones through the file, so messages read the
    // settings under both names while these are being replaced.
    messages.push_back(std::make_unique<Child>(
        path(k % 2 ? "bin/nota-dos" : "bin/nota"),
        std::vector<std::string>{"P", "Kestro", "Mira", "1:2/3", "at once"}, options));
  }
  for (size_t k = 0; k < stores.size(); ++k) {
    SCOPED_TRACE("store " + std::to_string(k));
    RunResult run = stores[k]->wait();
    EXPECT_EQ(run.status, 0);
    // A store that gave up on the lock would print such a line. However many stores are queued,
    // each one's turn has to come before its waiting time runs out.
    EXPECT_EQ(run.out.find("Can't"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
  for (auto& child : messages) {
    RunResult run = child->wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Done.\n");
  }
  // Each message lies in the directory of the set whose origin it names
  // (the settings before any store: net and 1:2/3).
  size_t found = 0;
  // Round -1 stands for the settings from before the first store: directory net and node 3. The
  // stores use nodes 100 to 149, so a node number belongs to exactly one set.
  for (int k = -1; k < kStores; ++k) {
    const std::string dir = k < 0 ? path("net") : netmail(k);
    const unsigned node = k < 0 ? 3 : 100 + k;
    for (const std::string& name : list(dir)) {
      // net also holds the d<k> directories, and a semaphore file may lie beside the messages, so
      // names that don't end in .msg are passed over.
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".msg") != 0) continue;
      SCOPED_TRACE(dir + "/" + name);
      const std::string message = read_file(dir + "/" + name);
      ASSERT_GT(message.size(), 170u);
      // The two bytes at 168 hold the origin's node, low byte first. For set 42 the node is 142,
      // stored as 142 and 0; without the casts a signed char would turn 142 into a negative
      // number.
      EXPECT_EQ(static_cast<uint8_t>(message[168]) | static_cast<uint8_t>(message[169])
                                                         << 8,
                node);
      ++found;
    }
  }
  // Equal counts mean that none of the 60 messages was lost, written over by another or put in a
  // directory that belongs to no set.
  EXPECT_EQ(found, messages.size());
  // The program holds one whole set, of one of the stores.
  const std::string out = settings({program_}).out;
  // Which store came last depends on timing, so any of the 50 sets is accepted. A mixture, such as
  // the directory of one set with the origin of another, matches none of them and fails.
  bool one_set = false;
  for (int k = 0; k < kStores; ++k)
    one_set = one_set || out == shown(netmail(k), netmail(k) + "/sem", origin(k));
  EXPECT_TRUE(one_set) << out;
  EXPECT_EQ(list(path("bin")), (std::vector<std::string>{"nota", "nota-dos"}));
}

}  // namespace
}  // namespace nota
