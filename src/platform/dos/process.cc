// The process: the command line, the environment, the hooks of Ctrl-C,
// Ctrl-Break and critical errors, and what goes on every way out (the
// unfinished file removed, the drives' directories current again).

#include <cstring>

#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"

namespace nota::dos {

Location start_location;
Location other_drives[26];
Unfinished unfinished;

namespace {

// The command line's tail (PSP 80h), copied before anything can use the
// PSP's second half as the disk transfer area.
char command_tail[128];

void go_back_everywhere() {
  for (Location& other : other_drives) {
    if (other.set) change_to(other.path);
  }
  if (start_location.set) {
    select_drive(start_location.drive);
    change_to(start_location.path + 2);
  }
}

void remove_unfinished() {
  if (unfinished.handle >= 0) close_handle(unfinished.handle);
  unfinished.handle = -1;
  if (unfinished.name[0] != '\0') delete_file(unfinished.name);
  unfinished.name[0] = '\0';
}

}  // namespace
}  // namespace nota::dos

extern "C" void nota_dos_leave() { nota::dos::go_back_everywhere(); }

// Ctrl-C and Ctrl-Break: DOS calls int 23h on the program's stack, with
// its registers. The run ends as a run that is stopped does elsewhere: the
// unfinished file goes, the starting location is current again (_Exit),
// and the exit status is 5. A critical error (int 24h) fails the call;
// where DOS allows no failure for it, it ends the run through int 23h.
extern "C" [[noreturn]] void nota_dos_break() {
  nota::dos::remove_unfinished();
  _Exit(5);
}

asm(R"(
    .text
    .code16
nota_dos_break_entry:
    pushw %cs
    popw %ds
    pushw %cs
    popw %es
    movzwl %sp, %esp
    cld
    .code16gcc
    calll nota_dos_break
    .code16
nota_dos_critical_entry:
    movb $3, %al
    testb $0x08, %ah
    jnz 1f
    movb $2, %al
1:  iretw
    .code16gcc
)");

extern "C" char nota_dos_break_entry[];
extern "C" char nota_dos_critical_entry[];

namespace nota {
namespace dos {
namespace {

// The environment: NAME=VALUE strings ending with an empty one; then,
// from DOS 3.0 on, a count word and the program's full path.
uint16_t environment_segment() { return peek16(own_segment(), 0x2c); }

// Copies the text that starts at `offset` of the environment into `out`
// (cut to its size); the offset behind its NUL.
template <size_t N>
uint16_t copy_from_environment(uint16_t offset, char (&out)[N]) {
  uint16_t segment = environment_segment();
  size_t size = 0;
  for (uint8_t c; (c = peek(segment, offset)) != 0; ++offset) {
    if (size + 1 < N) out[size++] = static_cast<char>(c);
  }
  out[size] = '\0';
  return static_cast<uint16_t>(offset + 1);
}

// The value of the variable `name` (as NAME=VALUE), cut to 127 bytes.
bool environment(const char* name, char (&value)[128]) {
  size_t name_size = std::strlen(name);
  uint16_t offset = 0;
  while (peek(environment_segment(), offset) != 0) {
    offset = copy_from_environment(offset, value);
    if (std::strncmp(value, name, name_size) == 0 && value[name_size] == '=') {
      std::memmove(value, value + name_size + 1, std::strlen(value + name_size + 1) + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string own_path() {
  uint16_t offset = 0;
  char path[128];
  while (peek(environment_segment(), offset) != 0)
    offset = copy_from_environment(offset, path);
  // The empty string, the count word, then the path.
  copy_from_environment(static_cast<uint16_t>(offset + 3), path);
  return path[0] != '\0' ? path : "NOTA.EXE";
}

DosPlatform::DosPlatform() {
  // The tail first: the disk transfer area starts out over it.
  uint8_t size = peek(own_segment(), 0x80);
  if (size > 126) size = 126;
  for (uint8_t i = 0; i < size; ++i)
    command_tail[i] =
        static_cast<char>(peek(own_segment(), static_cast<uint16_t>(0x81 + i)));
  command_tail[size] = '\0';
  Registers r;
  r.ax = 0x1a00;
  r.dx = near(&found);
  int21(r);
  start_location.drive = current_drive();
  start_location.set = directory_of(start_location.drive, start_location.path);
  r = Registers();
  r.ax = 0x2523;
  r.dx = near(nota_dos_break_entry);
  int21(r);
  r = Registers();
  r.ax = 0x2524;
  r.dx = near(nota_dos_critical_entry);
  int21(r);
  char tz[128];
  if (environment("TZ", tz)) parse_zone(tz, &zone_);
}

// Argument zero is the program's path from the environment; the rest is
// the command tail split at blanks, a double-quoted text staying one
// argument (the quotes go, "" is an empty one).
std::vector<std::string> DosPlatform::arguments(int, char**) {
  std::vector<std::string> words{own_path()};
  const char* p = command_tail;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '\r') break;
    std::string word;
    bool quoted = false;
    for (; *p != '\0' && *p != '\r' && (quoted || (*p != ' ' && *p != '\t')); ++p) {
      if (*p == '"') {
        quoted = !quoted;
      } else {
        word += *p;
      }
    }
    words.push_back(word);
  }
  return words;
}

// The command tail's bytes are what was typed.
bool DosPlatform::argument_spelled_exactly(size_t) { return true; }

void DosPlatform::remove_unfinished_files() { remove_unfinished(); }

}  // namespace dos

Platform& native_platform() {
  static dos::DosPlatform platform;
  return platform;
}

}  // namespace nota
