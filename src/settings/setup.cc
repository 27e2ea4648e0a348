/*
 * Runs the setup dialog and holds the tests for its three answers. run_setup asks for each value
 * in turn; ask repeats a question until an accept function takes the answer, and AnswerReader cuts
 * the input into lines. The accept functions change the settings in memory, and the files are
 * written only after the third answer is accepted. They also serve callers outside the dialog,
 * which pass `why` to learn the reason for a refusal.
 */
#include "settings/setup.h"

#include <cstring>

#include "ascii.h"
#include "console.h"
#include "message/node_address.h"
#include "message/semaphore.h"

namespace nota {
namespace {

static_assert(kPathFieldSize <= kSemaphorePathCapacity,
              "a run tests every semaphore path that setup stores");

// Reads answers until `accept` takes one, with the retry prompt after each
// refusal. False when the input ends first.
template <typename Accept>
bool ask(StandardStreams& console, AnswerReader& reader, Accept accept) {
  char answer[kAnswerSize];
  for (;;) {
    AnswerRead read = reader.next(answer);
    if (read == AnswerRead::ended) return false;
    // A line the reader refused doesn't reach `accept`, but gets the same retry prompt.
    if (read == AnswerRead::answer && accept(answer)) return true;
    print(console, kInvalidChoice);
  }
}

// A refused answer: records why, where the caller asks.
bool refuse(Refusal* why, Refusal reason) {
  if (why != nullptr) *why = reason;
  return false;
}

// Whether normalize_full_path found `path` a full path; if not, records why.
bool full_path_normalized(Paths& paths, char* path, Refusal* why) {
  switch (paths.normalize_full_path(path)) {
    case PathForm::full: return true;
    case PathForm::not_full: break;
    case PathForm::not_in_code_page: return refuse(why, Refusal::not_in_code_page);
  }
  return refuse(why, Refusal::not_a_full_path);
}

}  // namespace

bool is_setup_switch(const char* argument) {
  return equals_ignoring_case(argument, "/setup");
}

AnswerRead AnswerReader::next(char (&answer)[kAnswerSize]) {
  static_assert(kAnswerSize == kTextChunkSize, "a chunk holds one answer");
  size_t size = text_.next_chunk(answer);
  if (size == 0) return AnswerRead::ended;
  if (answer[size - 1] == '\n') {
    answer[--size] = '\0';
  } else if (size == kAnswerSize - 1) {
    // A full chunk: the line goes on unless a line feed (or the end of the
    // input) comes next. Whatever more there is of it is used up.
    char rest[kTextChunkSize];
    // A line of exactly kAnswerSize - 1 characters fills the chunk, and its line feed then arrives
    // alone as the next one; that is still a valid answer.
    size_t more = text_.next_chunk(rest);
    bool too_long = false;
    while (more > 0 && !(more == 1 && rest[0] == '\n')) {
      too_long = true;
      // Reading on to the line feed keeps the rest of a long line from being taken as the next
      // answer.
      if (rest[more - 1] == '\n') break;
      more = text_.next_chunk(rest);
    }
    if (too_long) return AnswerRead::refused;
  }
  // A NUL would cut the answer short of what was typed.
  if (std::memchr(answer, '\0', size) != nullptr) return AnswerRead::refused;
  return AnswerRead::answer;
}

bool accept_netmail_answer(Paths& paths, DirectoryGuard& start, const char* answer,
                           Settings* settings, Refusal* why) {
  // Works on a copy, since normalizing rewrites the path in place and a refused answer must leave
  // the stored one alone.
  char path[kAnswerSize];
  // An empty answer tests the stored directory again, so one that has since gone is refused.
  const char* typed = answer[0] != '\0' ? answer : settings->netmail_directory;
  if (std::strlen(typed) >= sizeof path) return refuse(why, Refusal::too_long);
  std::strcpy(path, typed);
  if (!full_path_normalized(paths, path, why)) return false;
  bool entered = start.enter(path);
  // Entering was only a test, so the way back comes before the result is looked at. The path is a
  // full one, so problem_entering can still judge it from here.
  start.go_back();
  if (!entered) {
    if (why == nullptr) return false;
    switch (start.problem_entering(path)) {
      case DirectoryProblem::missing: return refuse(why, Refusal::no_such_directory);
      case DirectoryProblem::not_a_directory:
        return refuse(why, Refusal::not_a_directory);
      case DirectoryProblem::denied: return refuse(why, Refusal::permission_denied);
      case DirectoryProblem::other: break;
    }
    return refuse(why, Refusal::cant_enter);
  }
  return set_path_field(settings->netmail_directory, path) ||
         refuse(why, Refusal::too_long);
}

bool accept_address_answer(const char* answer, Settings* settings, Refusal* why) {
  // Keeps the current address without testing it, unlike the two path questions.
  if (answer[0] == '\0') return true;
  return parse_node_address(answer, settings->origin.zone, kDosEdition.number_scan,
                            &settings->origin) ||
         refuse(why, Refusal::not_an_address);
}

bool accept_semaphore_answer(Paths& paths, const char* answer, Settings* settings,
                             Refusal* why) {
  char path[kAnswerSize];
  const char* typed = answer[0] != '\0' ? answer : settings->semaphore_path;
  if (std::strlen(typed) >= sizeof path) return refuse(why, Refusal::too_long);
  std::strcpy(path, typed);
  // Tested before normalizing, as "nul" is a word here and not a path. The empty path it becomes
  // is how a disabled semaphore is stored; a path already empty also skips normalizing and stays
  // disabled.
  if (equals_ignoring_case(path, "nul")) {
    path[0] = '\0';
  } else if (path[0] != '\0' && !full_path_normalized(paths, path, why)) {
    return false;
  }
  return set_path_field(settings->semaphore_path, path) || refuse(why, Refusal::too_long);
}

// If the input ends early, `settings` keep the answers accepted so far though no file was written,
// so a caller must not take them for the stored ones.
Ending run_setup(StandardStreams& console, Paths& paths, ProgramFiles& programs,
                 DirectoryGuard& start, const std::vector<std::string>& program_files,
                 Settings* settings, std::string* failed) {
  AnswerReader reader(console);
  auto netmail = [&](const char* answer) {
    return accept_netmail_answer(paths, start, answer, settings);
  };
  auto address = [&](const char* answer) {
    return accept_address_answer(answer, settings);
  };
  auto semaphore = [&](const char* answer) {
    return accept_semaphore_answer(paths, answer, settings);
  };

  print(console, kNetmailPrompt, settings->netmail_directory);
  if (!ask(console, reader, netmail)) return Ending::setup_input_ended;

  print(console, kAddressPrompt, format_node_address(settings->origin, true).c_str());
  if (!ask(console, reader, address)) return Ending::setup_input_ended;

  print(console, kSemaphorePrompt, settings->semaphore_path);
  if (!ask(console, reader, semaphore)) return Ending::setup_input_ended;

  switch (store_settings(programs, program_files, *settings, failed)) {
    case TailResult::ok: return Ending::setup_stored;
    case TailResult::cant_open:
    case TailResult::cant_replace: return Ending::setup_cant_replace;
    case TailResult::rejected: break;
  }
  return Ending::setup_bad;
}

}  // namespace nota
