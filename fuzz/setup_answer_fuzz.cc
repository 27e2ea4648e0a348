// The setup dialog: AnswerReader, the three answer tests and run_setup on
// any standard input, on a platform whose directories and program file
// live in memory.
//
// Input layout:
//   byte 0     the settings the dialog starts from: bits 0-1 pick the
//              netmail directory, bits 2-3 the semaphore, bit 4 whether
//              the origin is a point; bits 5-6 what the program file's
//              tail is at the write-back: 0 and 3 a trailer, 1 a tail
//              without the magic, 2 a file that can't be opened
//   byte 1     the size of each read of standard input (0: as asked)
//   the rest   standard input
//
// The expected dialog is worked out here from the rules of each question,
// independently of setup.cc: an answer is a line of the DOS text (before
// 0x1A, carriage returns dropped); a line over 79 characters or holding a
// NUL is refused; an empty answer stands for the current value; the
// netmail directory must be absolute and enterable, the semaphore "nul"
// in any case, absolute, or empty while already disabled; the address is
// what parse_node_address takes with the DOS scan.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "fuzz_support.h"
#include "message/node_address.h"
#include "settings/settings.h"
#include "settings/setup.h"

namespace nota {
namespace {

constexpr char kProgramPath[] = "/opt/fido/nota-dos";
constexpr int kStartHandle = 3;
constexpr char kStartDirectory[] = "(start)";
constexpr size_t kLongestAnswer = kAnswerSize - 1;

// A directory can be entered unless its name holds a '!'; relative names
// can be entered too, so only the answer test keeps them out.
bool can_enter(const char* path) { return std::strchr(path, '!') == nullptr; }

enum class TailState { trailer, no_magic, cant_open };

struct Start {
  Settings settings;
  TailState tail = TailState::trailer;
  size_t read_size = 0;
  std::string input;
};

void set_field(char (&field)[kPathFieldSize], const std::string& text) {
  // Older text behind the NUL, which a rewrite keeps.
  std::memset(field, 'o', kPathFieldSize - 1);
  field[kPathFieldSize - 1] = '\0';
  FUZZ_CHECK(set_path_field(field, text.c_str()));
}

Start read_start(const uint8_t* data, size_t size) {
  uint8_t choice = size > 0 ? data[0] : 0;
  static const std::string kNetmail[] = {"/srv/fido/netmail", "fido/netmail",
                                         "/srv/fido/gone!",
                                         "/" + std::string(kLongestAnswer - 1, 'n')};
  static const std::string kSemaphore[] = {"", "/var/spool/newnet.now", "newnet.now",
                                           "NuL"};
  static const TailState kTails[] = {TailState::trailer, TailState::no_magic,
                                     TailState::cant_open, TailState::trailer};
  Start start;
  set_field(start.settings.netmail_directory, kNetmail[choice & 3]);
  set_field(start.settings.semaphore_path, kSemaphore[(choice >> 2) & 3]);
  start.settings.origin = {2, 5020, 100, static_cast<uint16_t>((choice & 0x10) ? 4 : 0)};
  start.tail = kTails[(choice >> 5) & 3];
  start.read_size = size > 1 ? data[1] : 0;
  if (size > 2) start.input.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  return start;
}

void check_fields_end(const Settings& settings) {
  FUZZ_CHECK(strnlen(settings.netmail_directory, kPathFieldSize) <= kLongestAnswer);
  FUZZ_CHECK(strnlen(settings.semaphore_path, kPathFieldSize) <= kLongestAnswer);
}

// The roles setup takes, in memory: scripted input, directories of which
// only those can_enter takes can be entered, full paths that start with
// "/", and a program file that holds the starting settings.
class MemoryPlatform : public ScriptedStreams,
                       public WorkingDirectory,
                       public SlashPaths,
                       public AbsentProgramFiles {
 public:
  explicit MemoryPlatform(const Start& start) : start_(start) {}

  long read_stdin(uint8_t* data, size_t size) override {
    FUZZ_CHECK(!input_ended);
    if (position_ == start_.input.size()) {
      input_ended = true;
      return 0;
    }
    size_t take = size;
    if (start_.read_size != 0 && start_.read_size < take) take = start_.read_size;
    take = std::min(take, start_.input.size() - position_);
    std::memcpy(data, start_.input.data() + position_, take);
    position_ += take;
    return static_cast<long>(take);
  }

  int remember_directory() override { return kStartHandle; }
  bool return_to_directory(int handle) override {
    if (handle != kStartHandle) return false;
    current = kStartDirectory;
    return true;
  }
  bool change_directory(const char* path) override {
    entered.push_back(path);
    if (!can_enter(path)) return false;
    current = path;
    return true;
  }
  DirectoryProblem directory_problem(const char*) override {
    return DirectoryProblem::other;
  }
  void set_core_directory(int) override {}

  TailResult rewrite_file_tails(const std::vector<std::string>& paths, size_t size,
                                const std::function<bool(uint8_t*)>& edit,
                                int64_t stale_age, size_t* failed) override {
    FUZZ_CHECK(paths == std::vector<std::string>{kProgramPath});
    FUZZ_CHECK(stale_age == kStaleCopyAge);
    if (failed != nullptr) *failed = 0;
    FUZZ_CHECK(size == kTrailerSize);
    ++rewrites;
    if (start_.tail == TailState::cant_open) return TailResult::cant_replace;
    uint8_t tail[kTrailerSize];
    encode_trailer(start_.settings, tail);
    if (start_.tail == TailState::no_magic) tail[0] = 'V';
    if (!edit(tail)) return TailResult::rejected;
    written.assign(tail, tail + kTrailerSize);
    return TailResult::ok;
  }

  bool input_ended = false;
  std::string current = kStartDirectory;
  std::vector<std::string> entered;
  int rewrites = 0;
  std::vector<uint8_t> written;

 private:
  const Start& start_;
  size_t position_ = 0;
};

struct Answer {
  std::string line;
  bool refused;  // by the reader, before any question's test
};

std::vector<Answer> answers_in(const std::string& input) {
  std::string text;
  for (char c : input.substr(0, input.find('\x1a')))
    if (c != '\r') text += c;
  std::vector<Answer> answers;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    bool refused = line.size() > kLongestAnswer || line.find('\0') != std::string::npos;
    answers.push_back({line, refused});
    from = end + 1;
  }
  return answers;
}

bool equals_nul(const std::string& text) {
  if (text.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i)
    if ((text[i] | 0x20) != "nul"[i]) return false;
  return true;
}

// The expected outcome of each question's test; true and `settings`
// updated when the answer is taken.
bool expect_netmail(const std::string& answer, Settings* settings) {
  std::string typed = answer.empty() ? settings->netmail_directory : answer;
  if (typed.size() > kLongestAnswer || typed[0] != '/' || !can_enter(typed.c_str()))
    return false;
  return set_path_field(settings->netmail_directory, typed.c_str());
}

bool expect_address(const std::string& answer, Settings* settings) {
  if (answer.empty()) return true;
  return parse_node_address(answer.c_str(), settings->origin.zone,
                            NumberScan::signed_saturating, &settings->origin);
}

bool expect_semaphore(const std::string& answer, Settings* settings) {
  std::string typed = answer.empty() ? settings->semaphore_path : answer;
  if (typed.size() > kLongestAnswer) return false;
  if (equals_nul(typed)) typed.clear();
  if (!typed.empty() && typed[0] != '/') return false;
  return set_path_field(settings->semaphore_path, typed.c_str());
}

void check_reader(const Start& start, const std::vector<Answer>& answers) {
  MemoryPlatform platform(start);
  AnswerReader reader(platform);
  for (const Answer& expected : answers) {
    char answer[kAnswerSize];
    std::memset(answer, 0x7f, sizeof answer);
    AnswerRead read = reader.next(answer);
    if (expected.refused) {
      FUZZ_CHECK(read == AnswerRead::refused);
      continue;
    }
    FUZZ_CHECK(read == AnswerRead::answer);
    FUZZ_CHECK(std::memchr(answer, '\0', kAnswerSize) != nullptr);
    FUZZ_CHECK(answer == expected.line);
  }
  for (int i = 0; i < 2; ++i) {
    char answer[kAnswerSize];
    FUZZ_CHECK(reader.next(answer) == AnswerRead::ended);
  }
}

// Each test on its own, from the starting settings, with every line as the
// answer; the test sees the line only up to a NUL, like a C string.
void check_answer_tests(const Start& start, const std::vector<Answer>& answers) {
  for (const Answer& answer : answers) {
    std::string line = answer.line.c_str();

    Settings expected = start.settings;
    bool taken = expect_netmail(line, &expected);
    MemoryPlatform platform(start);
    Settings settings = start.settings;
    DirectoryGuard where(platform);
    FUZZ_CHECK(accept_netmail_answer(platform, where, line.c_str(), &settings) == taken);
    FUZZ_CHECK(same_bytes(settings, expected));
    FUZZ_CHECK(platform.current == kStartDirectory);
    if (taken) {
      FUZZ_CHECK(!platform.entered.empty() &&
                 platform.entered.back() == settings.netmail_directory);
    }

    expected = start.settings;
    taken = expect_address(line, &expected);
    settings = start.settings;
    FUZZ_CHECK(accept_address_answer(line.c_str(), &settings) == taken);
    FUZZ_CHECK(same_bytes(settings, expected));

    expected = start.settings;
    taken = expect_semaphore(line, &expected);
    settings = start.settings;
    FUZZ_CHECK(accept_semaphore_answer(platform, line.c_str(), &settings) == taken);
    FUZZ_CHECK(same_bytes(settings, expected));
    check_fields_end(settings);
  }
}

// The dialog's texts, written out here and not taken from the program, so
// that a changed wording shows up as a finding.
constexpr char kExpectedNetmailPrompt[] = "NetMail directory [%s]: ";
constexpr char kExpectedAddressPrompt[] = "Your FIDO address [%u:%u/%u";
constexpr char kExpectedPointPart[] = ".%u";
constexpr char kExpectedAddressPromptEnd[] = "]: ";
constexpr char kExpectedSemaphorePrompt[] = "New mail semaphore, NUL for disable [%s]: ";
constexpr char kExpectedRetry[] = "Invalid choise, try again: ";

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

void check_dialog(const Start& start, const std::vector<Answer>& answers) {
  // The dialog as the rules have it.
  Settings expected = start.settings;
  std::string output;
  size_t next = 0;
  bool ended = false;
  for (int question = 0; question < 3 && !ended; ++question) {
    if (question == 0) {
      output += formatted(kExpectedNetmailPrompt, expected.netmail_directory);
    } else if (question == 1) {
      const NodeAddress& origin = expected.origin;
      output += formatted(kExpectedAddressPrompt, origin.zone, origin.net, origin.node);
      if (origin.point != 0) output += formatted(kExpectedPointPart, origin.point);
      output += kExpectedAddressPromptEnd;
    } else {
      output += formatted(kExpectedSemaphorePrompt, expected.semaphore_path);
    }
    for (;;) {
      if (next == answers.size()) {
        ended = true;
        break;
      }
      const Answer& answer = answers[next++];
      bool taken = false;
      if (!answer.refused) {
        if (question == 0) taken = expect_netmail(answer.line, &expected);
        if (question == 1) taken = expect_address(answer.line, &expected);
        if (question == 2) taken = expect_semaphore(answer.line, &expected);
      }
      if (taken) break;
      output += kExpectedRetry;
    }
  }
  Ending status = Ending::setup_input_ended;
  if (!ended) {
    switch (start.tail) {
      case TailState::trailer: status = Ending::setup_stored; break;
      case TailState::no_magic: status = Ending::setup_bad; break;
      case TailState::cant_open: status = Ending::setup_cant_replace; break;
    }
  }

  MemoryPlatform platform(start);
  Settings settings = start.settings;
  DirectoryGuard where(platform);
  Ending result =
      run_setup(platform, platform, platform, where, {kProgramPath}, &settings);
  FUZZ_CHECK(result == status);
  FUZZ_CHECK(platform.output == output);
  FUZZ_CHECK(same_bytes(settings, expected));
  check_fields_end(settings);
  FUZZ_CHECK(platform.current == kStartDirectory);
  if (status == Ending::setup_input_ended) {
    FUZZ_CHECK(platform.rewrites == 0);
    return;
  }
  FUZZ_CHECK(platform.rewrites == 1);
  if (status == Ending::setup_stored) {
    uint8_t trailer[kTrailerSize];
    encode_trailer(expected, trailer);
    FUZZ_CHECK(platform.written == std::vector<uint8_t>(trailer, trailer + kTrailerSize));
  } else {
    FUZZ_CHECK(platform.written.empty());
  }
}

}  // namespace
}  // namespace nota

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nota;
  Start start = read_start(data, size);
  std::vector<Answer> answers = answers_in(start.input);
  check_reader(start, answers);
  check_answer_tests(start, answers);
  check_dialog(start, answers);
  return 0;
}
