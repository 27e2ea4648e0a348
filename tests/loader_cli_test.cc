// End to end: the finished program started through the dynamic loader that
// its program headers name ("ld.so ./nota ..."), as a program file without
// its execute bit can be run. The system then names the loader as the
// running program, yet the settings come from the program's own file.

#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

#include "run_program.h"
#include "settings/settings.h"
#include "test_support.h"
#include "usage_text.h"

namespace nota {
namespace {

// The program interpreter (PT_INTERP) that a program of this build names;
// empty for a static one.
std::string interpreter_of(const std::string& bytes) {
  ElfW(Ehdr) header;
  if (bytes.size() < sizeof header) return "";
  std::memcpy(&header, bytes.data(), sizeof header);
  for (size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    size_t at = header.e_phoff + i * header.e_phentsize;
    if (at + sizeof segment > bytes.size()) return "";
    std::memcpy(&segment, bytes.data() + at, sizeof segment);
    if (segment.p_type != PT_INTERP) continue;
    if (segment.p_offset + segment.p_filesz > bytes.size()) return "";
    return std::string(bytes.data() + segment.p_offset,
                       strnlen(bytes.data() + segment.p_offset, segment.p_filesz));
  }
  return "";
}

class LoaderCliTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // An emulator (a cross build) starts the program itself, loader and all.
    if (program_command(built_program(), built_program(), {}).file != built_program())
      GTEST_SKIP() << "the program runs under an emulator";
    loader_ = interpreter_of(read_file(built_program()));
    if (loader_.empty()) GTEST_SKIP() << "a static program has no loader";
    dir_ = real_path(dir_);
    for (const char* sub : {"net", "bin", "work"}) make_dir(sub);
    nota_ = copy_program(path("bin"), test_settings(path("net"), ""));
    ASSERT_FALSE(nota_.empty());
  }

  // Runs `program` through the loader from the work directory.
  RunResult run(const std::string& program, std::vector<std::string> args,
                const std::string& input = "") {
    args.insert(args.begin(), program);
    RunOptions options;
    options.stdin_data = input;
    options.directory = path("work");
    RunResult result = run_program(loader_, args, options);
    EXPECT_EQ(result.err, "");
    return result;
  }

  std::string loader_;
  std::string nota_;
};

TEST_F(LoaderCliTest, BothEditionsReadTheProgramsOwnSettings) {
  struct Row {
    std::string program;
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {"bin/nota", {}, kOs2Usage},
      {"bin/nota-dos", {}, kDosUsage},
      {"bin/nota", {"", "a", "b", "1:2/3", "s"}, "Done.\n"},
      {"bin/nota-dos", {"", "a", "b", "1:2/3", "s"}, "Done.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    RunResult result = run(path(row.program), row.args, "text\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, row.out);
  }
  EXPECT_EQ(list_netmail(path("net")), (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_TRUE(list(path("work")).empty());
}

TEST_F(LoaderCliTest, MessagesNameTheProgramsFile) {
  std::string bytes = read_file(nota_);
  bytes[bytes.size() - kTrailerSize] = 'X';
  write_file(nota_, bytes);
  for (const char* program : {"bin/nota", "bin/nota-dos"}) {
    RunResult result = run(path(program), {"", "a", "b", "1:2/3", "s"});
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.out, "Bad " + nota_ + "!\n");
  }
  EXPECT_TRUE(list(path("net")).empty());
}

TEST_F(LoaderCliTest, SetupWritesBackIntoTheProgram) {
  RunResult result = run(path("bin/nota-dos"), {"/setup"}, "\n2:5020/200\n\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "NetMail directory [" + path("net") +
                            "]: " + "Your FIDO address [2:5020/100]: " +
                            "New mail semaphore, NUL for disable []: ");
  const std::string bytes = read_file(nota_);
  ASSERT_GE(bytes.size(), kTrailerSize);
  uint8_t trailer[kTrailerSize];
  std::memcpy(trailer, bytes.data() + bytes.size() - kTrailerSize, kTrailerSize);
  Settings settings;
  ASSERT_TRUE(decode_trailer(trailer, &settings));
  EXPECT_EQ(settings.origin.node, 200);
  EXPECT_STREQ(settings.netmail_directory, path("net").c_str());
  EXPECT_EQ(list(path("bin")), (std::vector<std::string>{"nota", "nota-dos"}));
}

}  // namespace
}  // namespace nota
