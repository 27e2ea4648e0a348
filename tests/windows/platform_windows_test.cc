// The Windows layer on its own, run under wine: attributes and names set up
// with the Windows calls themselves.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/platform_common.h"
#include "test_support.h"

namespace nota {
namespace {

class WindowsPlatformTest : public TempDirTest {
 protected:
  // A file in the test's directory with the given attributes added.
  void make_file(const std::string& name, DWORD attributes = 0,
                 const std::string& bytes = "x") {
    write_file(name, bytes);
    if (attributes != 0) {
      ASSERT_TRUE(::SetFileAttributesA(path(name).c_str(), attributes)) << name;
    }
  }
  DWORD attributes_of(const std::string& name) {
    return ::GetFileAttributesA(path(name).c_str());
  }
  int64_t last_write(const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    EXPECT_TRUE(::GetFileAttributesExA(path(name).c_str(), GetFileExInfoStandard, &data));
    uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
  }
  // A program file: some bytes, then a trailer whose two texts are
  // `netmail` and `semaphore` with older text behind each NUL.
  std::string program(const std::string& head, const std::string& netmail) {
    std::string tail = "KV";
    for (const std::string& text : {netmail, std::string("E:\\SEM")}) {
      std::string field = text + '\0' + "older text behind";
      field.resize(80, 'o');
      tail += field;
    }
    tail += std::string("\x02\x00\x9c\x13\x64\x00\x00\x00", 8);
    return head + tail;
  }
  // store_settings' edit: the new netmail text and its NUL, the rest kept.
  static bool edit(uint8_t* tail) {
    if (tail[0] != 'K' || tail[1] != 'V') return false;
    std::memcpy(tail + 2, "C:\\NEW", 7);
    return true;
  }

  Platform& platform_ = native_platform();
  // The program and the other edition's file beside it, as setup names them.
  std::vector<std::string> both() const {
    return {path("nota-dos.exe"), path("nota.exe")};
  }
};

TEST_F(WindowsPlatformTest, FullPathsInTheDosAndTheNetworkForm) {
  const struct {
    const char* typed;
    PathForm form;
    const char* stored;
  } rows[] = {
      {"c:\\fido\\netmail", PathForm::full, "C:\\FIDO\\NETMAIL"},
      {"Z:\\Mixed Case\\new.now", PathForm::full, "Z:\\MIXED CASE\\NEW.NOW"},
      {"c:\\", PathForm::full, "C:\\"},
      {"d:\\\xe4\xf6", PathForm::full, "D:\\\xe4\xf6"},  // only a to z have a case
      {"\\\\server\\share", PathForm::full, "\\\\SERVER\\SHARE"},
      {"\\\\fido-1\\mail\\net", PathForm::full, "\\\\FIDO-1\\MAIL\\NET"},
      {"\\\\?\\unc\\host\\share", PathForm::full, "\\\\?\\UNC\\HOST\\SHARE"},
      {"\\\\server", PathForm::not_full, ""},
      {"\\\\server\\", PathForm::not_full, ""},
      {"\\\\server\\\\share", PathForm::not_full, ""},
      {"\\\\\\share", PathForm::not_full, ""},
      {"\\server\\share", PathForm::not_full, ""},
      {"C:FIDO", PathForm::not_full, ""},
      {"C:/FIDO", PathForm::not_full, ""},
      {"FIDO", PathForm::not_full, ""},
      {" C:\\FIDO", PathForm::not_full, ""},
      {"/srv/fido", PathForm::not_full, ""},
      {"c:", PathForm::not_full, ""},
      {"", PathForm::not_full, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    char answer[80];
    std::strcpy(answer, row.typed);
    EXPECT_EQ(platform_.normalize_full_path(answer), row.form);
    EXPECT_STREQ(answer, row.form == PathForm::full ? row.stored : row.typed);
  }
}

TEST_F(WindowsPlatformTest, ListingTypesComeFromTheAttributes) {
  make_file("1.msg");
  make_file("2.msg", FILE_ATTRIBUTE_READONLY);
  make_file("3.msg", FILE_ATTRIBUTE_ARCHIVE);
  make_file("4.msg", FILE_ATTRIBUTE_HIDDEN);
  make_file("5.msg", FILE_ATTRIBUTE_SYSTEM);
  ASSERT_TRUE(::CreateDirectoryA(path("6.msg").c_str(), nullptr));
  std::map<std::string, EntryType> seen;
  ASSERT_TRUE(platform_.list_directory(
      [&](const char* name, EntryType type) { seen[name] = type; }));
  const std::map<std::string, EntryType> want = {
      {"1.msg", EntryType::regular}, {"2.msg", EntryType::regular},
      {"3.msg", EntryType::regular}, {"4.msg", EntryType::hidden},
      {"5.msg", EntryType::hidden},  {"6.msg", EntryType::directory}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(platform_.entry_type("4.msg"), EntryType::hidden);
  EXPECT_EQ(platform_.entry_type("2.msg"), EntryType::regular);
  SetFileAttributesA(path("2.msg").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsPlatformTest, APublishedMessageIsPlainAndNeverReplaces) {
  std::string first;
  int fd = platform_.create_temporary(&first);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(is_temporary_name(first.c_str())) << first;
  EXPECT_NE(attributes_of(first) & FILE_ATTRIBUTE_HIDDEN, 0u) << "hidden while written";
  const uint8_t text[] = "message";
  ASSERT_TRUE(platform_.write_file(fd, text, sizeof text));
  ASSERT_TRUE(platform_.sync_file(fd));
  ASSERT_TRUE(platform_.close_file(fd));
  ASSERT_EQ(platform_.publish_file(first.c_str(), "7.msg"), Publish::ok);
  EXPECT_EQ(attributes_of("7.msg") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u);
  EXPECT_EQ(read_file("7.msg"), std::string("message", sizeof text));

  std::string second;
  fd = platform_.create_temporary(&second);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(platform_.close_file(fd));
  // Names don't depend on case: 7.MSG is taken as well.
  EXPECT_EQ(platform_.publish_file(second.c_str(), "7.MSG"), Publish::name_taken);
  EXPECT_EQ(platform_.publish_file(second.c_str(), "7.msg"), Publish::name_taken);
  EXPECT_EQ(read_file("7.msg"), std::string("message", sizeof text));
  platform_.remove_file(second.c_str());
  EXPECT_EQ(list(dir_), std::vector<std::string>{"7.msg"});
}

TEST_F(WindowsPlatformTest, SemaphoreStatusAndTimes) {
  make_file("sem");
  make_file("ro", FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(::CreateDirectoryA(path("dir").c_str(), nullptr));
  PathStatus sem = platform_.path_status(path("sem").c_str());
  PathStatus ro = platform_.path_status(path("ro").c_str());
  PathStatus dir = platform_.path_status(path("dir").c_str());
  EXPECT_TRUE(sem.exists && sem.regular && sem.owner_writable);
  EXPECT_TRUE(ro.exists && ro.regular && !ro.owner_writable);
  EXPECT_TRUE(dir.exists && !dir.regular);
  EXPECT_FALSE(platform_.path_status(path("missing").c_str()).exists);
  EXPECT_FALSE(platform_.path_status(path("gone/missing").c_str()).exists);

  ASSERT_TRUE(platform_.set_modification_time(path("sem").c_str(), 1000000000));
  EXPECT_EQ(last_write("sem"), 1000000000);
  int64_t before = static_cast<int64_t>(std::time(nullptr));
  ASSERT_TRUE(platform_.set_times_to_now(path("sem").c_str()));
  EXPECT_GE(last_write("sem"), before - 1);
  EXPECT_LE(last_write("sem"), static_cast<int64_t>(std::time(nullptr)) + 1);
  EXPECT_FALSE(platform_.set_times_to_now(path("missing").c_str()));
  EXPECT_FALSE(platform_.path_status(path("missing").c_str()).exists) << "stays missing";

  EXPECT_TRUE(platform_.create_empty_file(path("new").c_str()));
  EXPECT_EQ(read_file("new"), "");
  EXPECT_FALSE(platform_.create_empty_file(path("new").c_str())) << "never over a file";
  SetFileAttributesA(path("ro").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsPlatformTest, TheProgramsOwnFile) {
  ProgramFile self = platform_.own_program("ignored");
  EXPECT_EQ(self.started_as, "nota_unit_tests");
  ASSERT_GE(self.shown_path.size(), 20u);
  EXPECT_EQ(self.shown_path.substr(self.shown_path.size() - 20), "\\nota_unit_tests.exe");
  uint8_t head[2];
  EXPECT_EQ(platform_.read_file_tail(self.open_path.c_str(), head, sizeof head),
            TailResult::ok);
  // Another name of the program is a file of its own beside it.
  const std::string other = platform_.twin_file(self, "nota-dos");
  EXPECT_EQ(other,
            self.shown_path.substr(0, self.shown_path.size() - 19) + "nota-dos.exe");
}

// Setup's write-back: both files get the new tail, each over its own
// bytes; everything before the tail stays.
TEST_F(WindowsPlatformTest, RewriteGivesBothNamesTheNewTail) {
  write_file("nota-dos.exe", program("DOS head", "C:\\OLD"));
  write_file("nota.exe", program("OS/2 head, longer", "C:\\OLDER\\NETMAIL"));
  std::string dos = read_file("nota-dos.exe");
  std::string os2 = read_file("nota.exe");
  ASSERT_EQ(platform_.rewrite_file_tails(both(), 170, edit), TailResult::ok);
  dos.replace(dos.size() - 168, 7, std::string("C:\\NEW\0", 7));
  os2.replace(os2.size() - 168, 7, std::string("C:\\NEW\0", 7));
  EXPECT_EQ(read_file("nota-dos.exe"), dos);
  EXPECT_EQ(read_file("nota.exe"), os2);
  // Neither runs, so neither old copy had to wait.
  EXPECT_EQ(list(dir_), (std::vector<std::string>{"nota-dos.exe", "nota.exe"}));
}

// A file that another program holds open without delete sharing can't be
// renamed, so it can't be replaced: the write-back stops, names that file
// and leaves both as they were.
TEST_F(WindowsPlatformTest, RewriteNamesTheFileItCouldNotReplace) {
  const std::string dos = program("DOS", "C:\\OLD");
  const std::string os2 = program("OS/2", "C:\\OLD");
  write_file("nota-dos.exe", dos);
  write_file("nota.exe", os2);
  for (size_t held : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(both()[held]);
    HANDLE holder = ::CreateFileA(both()[held].c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    size_t failed = 99;
    EXPECT_EQ(platform_.rewrite_file_tails(both(), 170, edit, &failed),
              TailResult::cant_replace);
    ::CloseHandle(holder);
    EXPECT_EQ(failed, held);
    EXPECT_EQ(read_file("nota-dos.exe"), dos);
    EXPECT_EQ(read_file("nota.exe"), os2);
    EXPECT_EQ(list(dir_), (std::vector<std::string>{"nota-dos.exe", "nota.exe"}));
  }
}

// Between setup's two renames a program's name holds nothing, and its old
// copy waits under the hidden old name: a reader then waits for the name
// to come back. Without an old copy a missing file is missing at once.
TEST_F(WindowsPlatformTest, AProgramsNameBetweenSetupsTwoRenames) {
  const std::string bytes = program("OS/2", "C:\\NEW");
  write_file(".nota.exe.old", program("OS/2", "C:\\OLD"));
  write_file("staged", bytes);
  std::thread setup([this] {
    ::Sleep(300);
    ::MoveFileExA(path("staged").c_str(), path("nota.exe").c_str(),
                  MOVEFILE_WRITE_THROUGH);
  });
  uint8_t tail[170];
  TailResult read = platform_.read_file_tail(path("nota.exe").c_str(), tail, sizeof tail);
  setup.join();
  ASSERT_EQ(read, TailResult::ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tail), sizeof tail),
            bytes.substr(bytes.size() - 170));
  EXPECT_EQ(platform_.read_file_tail(path("nota-dos.exe").c_str(), tail, sizeof tail),
            TailResult::cant_open);
}

// Each replaced file keeps its attributes, as a POSIX file keeps its mode.
TEST_F(WindowsPlatformTest, RewriteKeepsTheAttributes) {
  const DWORD kept =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  const DWORD rows[][2] = {
      {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_NORMAL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row[0] << " " << row[1]);
    make_file("nota-dos.exe", 0, program("DOS", "C:\\OLD"));
    make_file("nota.exe", 0, program("OS/2", "C:\\OLD"));
    ASSERT_TRUE(::SetFileAttributesA(path("nota-dos.exe").c_str(), row[0]));
    ASSERT_TRUE(::SetFileAttributesA(path("nota.exe").c_str(), row[1]));
    const DWORD dos = attributes_of("nota-dos.exe") & kept;
    const DWORD os2 = attributes_of("nota.exe") & kept;
    ASSERT_EQ(platform_.rewrite_file_tails(both(), 170, edit), TailResult::ok);
    EXPECT_EQ(attributes_of("nota-dos.exe") & kept, dos);
    EXPECT_EQ(attributes_of("nota.exe") & kept, os2);
    ::SetFileAttributesA(path("nota-dos.exe").c_str(), FILE_ATTRIBUTE_NORMAL);
    ::SetFileAttributesA(path("nota.exe").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// Each replaced file keeps its name as the directory spells it, whatever
// the spelling the program was started under or the other edition's name
// was made with.
TEST_F(WindowsPlatformTest, RewriteKeepsTheSpellingOfTheNames) {
  write_file("nota-dos.exe", program("DOS", "C:\\OLD"));
  write_file("NOTA.EXE", program("OS/2", "C:\\OLD"));
  ASSERT_EQ(
      platform_.rewrite_file_tails({path("NOTA-DOS.EXE"), path("nota.exe")}, 170, edit),
      TailResult::ok);
  EXPECT_EQ(list(dir_), (std::vector<std::string>{"NOTA.EXE", "nota-dos.exe"}));
  EXPECT_EQ(read_file("NOTA.EXE").substr(read_file("NOTA.EXE").size() - 168, 7),
            std::string("C:\\NEW\0", 7));
}

// What setup's write-back left beside the programs goes; an old copy whose
// program's name is gone is that program's only whole copy and stays.
TEST_F(WindowsPlatformTest, OldCopiesGoUnlessTheirProgramIsGone) {
  make_file("nota.exe");
  make_file(".nota.exe.old", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  make_file(".nota-dos.exe.old", FILE_ATTRIBUTE_HIDDEN);
  make_file(".other.exe.old", FILE_ATTRIBUTE_HIDDEN);
  make_file("other.exe");
  // Old copies that were moved aside because they still ran go as well;
  // a name that merely looks alike stays.
  make_file(".nota.exe.1a2b.old", FILE_ATTRIBUTE_HIDDEN);
  make_file(".NOTA.EXE.C0FFEE.OLD", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  make_file(".nota.exe.notes.old");
  make_file(".nota-dos.exe.3c.old", FILE_ATTRIBUTE_HIDDEN);
  platform_.remove_old_copies(both());
  EXPECT_EQ(list(dir_),
            (std::vector<std::string>{".nota-dos.exe.3c.old", ".nota-dos.exe.old",
                                      ".nota.exe.notes.old", ".other.exe.old", "nota.exe",
                                      "other.exe"}));
}

TEST_F(WindowsPlatformTest, RewriteRefusals) {
  const std::string dos = program("DOS", "C:\\OLD");
  const std::string os2 = program("OS/2", "C:\\OLD");
  write_file("nota-dos.exe", dos);
  // A read-only other edition stops both.
  make_file("nota.exe", FILE_ATTRIBUTE_READONLY, os2);
  EXPECT_EQ(platform_.rewrite_file_tails(both(), 170, edit), TailResult::cant_replace);
  EXPECT_EQ(read_file("nota-dos.exe"), dos);
  EXPECT_EQ(read_file("nota.exe"), os2);
  // An other edition without a trailer is left alone.
  ASSERT_TRUE(::SetFileAttributesA(path("nota.exe").c_str(), FILE_ATTRIBUTE_NORMAL));
  write_file("nota.exe", std::string(300, 'n'));
  EXPECT_EQ(platform_.rewrite_file_tails(both(), 170, edit), TailResult::ok);
  EXPECT_EQ(read_file("nota.exe"), std::string(300, 'n'));
  // Read-only as well: the trailer is looked at first.
  ASSERT_TRUE(::SetFileAttributesA(path("nota.exe").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(platform_.rewrite_file_tails(both(), 170, edit), TailResult::ok);
  EXPECT_EQ(read_file("nota.exe"), std::string(300, 'n'));
  EXPECT_NE(attributes_of("nota.exe") & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(::SetFileAttributesA(path("nota.exe").c_str(), FILE_ATTRIBUTE_NORMAL));
  // So is a missing one.
  EXPECT_EQ(
      platform_.rewrite_file_tails({path("nota-dos.exe"), path("absent.exe")}, 170, edit),
      TailResult::ok);
  // The program itself: read-only, without its magic, too short.
  make_file("ro.exe", FILE_ATTRIBUTE_READONLY, dos);
  EXPECT_EQ(platform_.rewrite_file_tails({path("ro.exe")}, 170, edit),
            TailResult::cant_replace);
  std::string bad = dos;
  bad.replace(bad.size() - 170, 2, "XX");
  write_file("bad.exe", bad);
  write_file("short.exe", "KV");
  EXPECT_EQ(platform_.rewrite_file_tails({path("bad.exe")}, 170, edit),
            TailResult::rejected);
  EXPECT_EQ(platform_.rewrite_file_tails({path("short.exe")}, 170, edit),
            TailResult::rejected);
  EXPECT_EQ(platform_.rewrite_file_tails({path("missing.exe")}, 170, edit),
            TailResult::cant_replace);
  EXPECT_EQ(read_file("ro.exe"), dos);
  EXPECT_EQ(read_file("bad.exe"), bad);
  SetFileAttributesA(path("ro.exe").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(list(dir_), (std::vector<std::string>{"bad.exe", "nota-dos.exe", "nota.exe",
                                                  "ro.exe", "short.exe"}));
}

}  // namespace
}  // namespace nota
