/*
 * Tests loading the settings from a program file's trailer and listing the files that hold them.
 * The loading tests use real paths in a temporary directory and read them through the native
 * platform. The listing test uses small ProgramFiles classes instead, so that it needs no files.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

namespace nota {
namespace {

// A trailer with the origin 1:2/3.4 unless given.
std::string trailer(const std::string& netmail, const std::string& semaphore,
                    const std::string& origin = origin_bytes({1, 2, 3, 4})) {
  return trailer_bytes(netmail, semaphore, origin);
}

class LoadSettingsTest : public TempDirTest {};

// Each row is written to a file and loaded over settings already filled with other values. A good
// trailer must replace them; any other file must give rejected and leave them as they were.
TEST_F(LoadSettingsTest, CraftedFiles) {
  struct Row {
    std::string bytes;
    TailResult result;
    const char* netmail;
    const char* semaphore;
    const char* output;  // with %s for the path
    const char* why;
  };
  constexpr TailResult kLoaded = TailResult::ok;
  constexpr TailResult kNoTrailer = TailResult::rejected;
  // The 5000 bytes in front show that the trailer is found from the file's end. One byte appended
  // behind it shifts that reading by one, so the bytes begin at the trailer's second byte and the
  // magic no longer stands first. Fields of 80 letters have no NUL and load as 79.
  const Row rows[] = {
      // clang-format off
      {trailer(path_field("/var/spool/net"), path_field("/tmp/new.now")), kLoaded,
       "/var/spool/net", "/tmp/new.now", "", "an intact trailer"},
      {std::string(5000, '\x7f') + trailer(path_field("/n"), path_field("")), kLoaded, "/n", "",
       "", "bytes of any kind before it; an empty semaphore"},
      {trailer(path_field("NET", "leftover"), path_field("S")), kLoaded, "NET", "S", "",
       "leftover text after the NUL"},
      {trailer(path_field(std::string(79, 'c')), path_field(std::string(79, 'd'))), kLoaded,
       "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
       "ddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
       "", "79 characters and the NUL load whole"},
      {trailer(std::string(80, 'a'), std::string(80, 'b')), kLoaded,
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
       "", "fields without a NUL are cut at 79"},
      {"KX" + trailer(path_field("/n"), path_field("")).substr(2), kNoTrailer, "", "", "Bad %s!\n",
       "a changed magic"},
      {trailer(path_field("/n"), path_field("")) + "x", kNoTrailer, "", "", "Bad %s!\n",
       "a byte appended behind the trailer"},
      {"KV" + std::string(100, '\0'), kNoTrailer, "", "", "Bad %s!\n",
       "shorter than 170 bytes"},
      {"", kNoTrailer, "", "", "Bad %s!\n", "an empty file"},
      // clang-format on
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    write_file("program", row.bytes);
    ProgramFiles& programs = native_platform();
    Settings settings;
    // Neither field holds a NUL after this, so the EXPECT_STREQ checks below also prove that
    // loading ends each text itself.
    std::memset(settings.netmail_directory, 'u', sizeof settings.netmail_directory);
    std::memset(settings.semaphore_path, 'v', sizeof settings.semaphore_path);
    settings.origin = NodeAddress{9, 9, 9, 9};
    const Settings before = settings;
    std::string program = path("program");
    EXPECT_EQ(load_settings(programs, program_file_at(program), &settings), row.result);
    if (row.result == kLoaded) {
      EXPECT_STREQ(settings.netmail_directory, row.netmail);
      EXPECT_STREQ(settings.semaphore_path, row.semaphore);
      EXPECT_EQ(settings.origin, (NodeAddress{1, 2, 3, 4}));
    } else {
      // Compared by size, not as strings, because the filled fields have no NUL to stop at.
      EXPECT_EQ(std::memcmp(settings.netmail_directory, before.netmail_directory,
                            kPathFieldSize),
                0);
      EXPECT_EQ(
          std::memcmp(settings.semaphore_path, before.semaphore_path, kPathFieldSize), 0);
      EXPECT_EQ(settings.origin, before.origin) << "a failed load touches nothing";
    }
  }
}

// A path that can't be opened as a program file must give cant_open; rejected is for a file that
// opens but holds no trailer.
TEST_F(LoadSettingsTest, AFileThatCantBeOpened) {
  ProgramFiles& programs = native_platform();
  Settings settings;
  std::string missing = path("missing");
  EXPECT_EQ(load_settings(programs, program_file_at(missing), &settings),
            TailResult::cant_open);
  EXPECT_EQ(load_settings(programs, program_file_at(dir_), &settings),
            TailResult::cant_open)
      << "a directory is not a program file";
}

// The files that hold the settings: the program's own, then the file of
// each other edition's name, where the system keeps one.
TEST(ProgramFiles, TheOwnFileThenTheOtherEditionsNames) {
  // The made-up path carries the name asked for, so the expected lists show which names were asked
  // for and in what order.
  class NamedFiles : public AbsentProgramFiles {
   public:
    std::string twin_file(const ProgramFile& program, const char* name) override {
      return program.shown_path + "+" + name;
    }
  };
  // A program started under an edition's name skips that one. "other" is no edition's name, so
  // both follow, nota before nota-dos.
  const struct {
    const char* started_as;
    std::vector<std::string> files;
  } rows[] = {
      {"nota-dos", {"/p/x", "/p/x+nota"}},
      {"nota", {"/p/x", "/p/x+nota-dos"}},
      {"other", {"/p/x", "/p/x+nota", "/p/x+nota-dos"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.started_as);
    NamedFiles programs;
    EXPECT_EQ(program_files(programs, ProgramFile{"/p/x", "/p/x", row.started_as}),
              row.files);
  }
  // Without the override above, no twin path is added and the list stays at one entry.
  AbsentProgramFiles links;
  EXPECT_EQ(program_files(links, ProgramFile{"/p/x", "/p/x", "nota-dos"}),
            std::vector<std::string>{"/p/x"})
      << "where other names are links, the program's own file is all";
}

}  // namespace
}  // namespace nota
