// The DOS edition's setup dialog: asks for the netmail directory, the
// system's own address and the semaphore path, with the current values as
// defaults, and writes them into the program file's trailer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "console.h"
#include "edition.h"
#include "message/text_reader.h"
#include "platform/paths.h"
#include "platform/program_files.h"
#include "platform/standard_streams.h"
#include "platform/working_directory.h"
#include "settings/settings.h"

namespace nota {

// An answer of at most 79 characters and its NUL, like the text fields.
constexpr size_t kAnswerSize = kPathFieldSize;

// Whether the argument asks for the setup dialog: "/setup" in any ASCII
// case.
bool is_setup_switch(const char* argument);

enum class AnswerRead {
  answer,   // a line of at most 79 characters
  refused,  // a longer line, or one holding a NUL byte; it is used up
  ended,    // standard input has ended (or failed)
};

// Reads the answers from standard input in the DOS edition's text mode
// (carriage returns are dropped and 0x1A ends the input).
class AnswerReader {
 public:
  explicit AnswerReader(StandardStreams& input) : text_(input, kDosEdition.text_mode) {}

  // Reads the next line into `answer`, without its line feed. A last line
  // that the end of the input cuts short is an answer too.
  AnswerRead next(char (&answer)[kAnswerSize]);

 private:
  TextReader text_;
};

// Why an answer was refused, for a caller that names the reason; the
// dialog only asks again.
enum class Refusal {
  too_long,           // more than 79 characters
  not_a_full_path,    // not a full path, as normalize_full_path has it
  not_in_code_page,   // a path the code page of the file functions can't
                      //   hold exactly (normalize_full_path, or an argument
                      //   that a look-alike stands in for)
  no_such_directory,  // the netmail directory can't be entered:
  not_a_directory,    //   why (DirectoryGuard::problem_entering)
  permission_denied,
  cant_enter,
  not_an_address,  // parse_node_address refused it
};

// Each of these tests one answer to its question and, if it passes, stores
// it in `settings`; a refused answer leaves `settings` as they were, and
// sets `why` when it is given. An empty answer stands for the current
// value.

// A full path (as the platform's normalize_full_path has it) of a directory that
// can be made current, stored in the platform's form. It is tried through
// `start`, and the directory `start` remembers is current again afterwards.
// Only with `why` given is the platform asked why a directory can't be
// entered.
[[nodiscard]] bool accept_netmail_answer(Paths& paths, DirectoryGuard& start,
                                         const char* answer, Settings* settings,
                                         Refusal* why = nullptr);

// A node address, read as the DOS edition reads one, the zone defaulting
// to the current origin zone.
[[nodiscard]] bool accept_address_answer(const char* answer, Settings* settings,
                                         Refusal* why = nullptr);

// "nul" in any case disables the semaphore; a full path, which need not
// exist, is stored in the platform's form. An empty answer keeps a
// disabled semaphore disabled.
[[nodiscard]] bool accept_semaphore_answer(Paths& paths, const char* answer,
                                           Settings* settings, Refusal* why = nullptr);

// Runs the dialog on `settings` (already loaded from the first of
// `program_files`, as settings.h names them) and stores the answers in
// those files (`programs`). Each netmail answer is tried through `start`,
// which the dialog comes back to, and each path through `paths`. Prints the
// prompts on `console`, which gives the answers, and nothing after them. When
// the store fails, `failed` (where given) names the file that stopped it.
// Ends as setup_stored; setup_cant_replace where a file can't be opened or
// replaced, setup_bad where the program file holds no trailer (as
// store_settings has them); setup_input_ended where the input ended before
// the last answer, and nothing is written.
Ending run_setup(StandardStreams& console, Paths& paths, ProgramFiles& programs,
                 DirectoryGuard& start, const std::vector<std::string>& program_files,
                 Settings* settings, std::string* failed = nullptr);

}  // namespace nota
