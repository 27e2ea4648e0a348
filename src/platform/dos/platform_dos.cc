// The platform layer of the DOS program: every service comes from DOS
// itself through int 21h. The program is one segment (runtime.cc), so a
// near pointer's 16 bits are a DS offset, and DS and ES always hold that
// segment.
//
// What DOS gives, and how it serves the interface:
//   - a message file is created under a name of its own ("NOTA" and four
//     hexadecimal digits, ".TMP") with 5Bh, which never opens a file that
//     exists, flushed with 68h and named with 56h, which never replaces
//     one;
//   - the MSGID serial's state file is NOTA.SER, updated while it is open
//     shut to every other program;
//   - the current directory is global and kept per drive: the drive and
//     directory current at the start, and the directory of every drive the
//     run made current meanwhile, are current again on every way out,
//     Ctrl-C and Ctrl-Break included;
//   - a critical error (int 24h) fails the call that met it, and that
//     call's failure ends the run with its line and status, instead of
//     DOS asking "Abort, Retry, Fail?".

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace nota {
namespace {

// ---- int 21h ----------------------------------------------------------

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// True when DOS cleared the carry flag: the call worked. ax then holds
// the result, else the error code.
bool dos(Registers& r) {
  bool carry;
  asm volatile("int $0x21"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                 "=@ccc"(carry)
               :
               : "memory");
  return !carry;
}

uint16_t near(const void* pointer) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint8_t peek(uint16_t segment, uint16_t offset) {
  uint8_t byte;
  asm volatile("movw %w1, %%es\n\tmovb %%es:(%%bx), %0\n\tpushw %%ds\n\tpopw %%es"
               : "=q"(byte)
               : "r"(segment), "b"(offset));
  return byte;
}

uint16_t peek16(uint16_t segment, uint16_t offset) {
  return static_cast<uint16_t>(peek(segment, offset) |
                               peek(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

uint16_t own_segment() {
  uint16_t segment;
  asm volatile("movw %%ds, %0" : "=r"(segment));
  return segment;
}

constexpr uint16_t kErrorFileNotFound = 0x02;
constexpr uint16_t kErrorInvalidFunction = 0x01;
constexpr uint16_t kErrorSharingViolation = 0x20;
constexpr uint16_t kErrorLockViolation = 0x21;
constexpr uint16_t kErrorFileExists = 0x50;
constexpr uint16_t kErrorNoMoreFiles = 0x12;

constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolume = 0x08;
constexpr uint8_t kDirectory = 0x10;

// Open modes (3Dh): access in the low bits, sharing in bits 4 to 6.
constexpr uint8_t kRead = 0x00;
constexpr uint8_t kReadWrite = 0x02;
constexpr uint8_t kDenyAll = 0x10;
constexpr uint8_t kDenyWrite = 0x20;
constexpr uint8_t kDenyNone = 0x40;

int open_file(const char* path, uint8_t mode, uint16_t* error = nullptr) {
  Registers r;
  r.ax = static_cast<uint16_t>(0x3d00 | mode);
  r.dx = near(path);
  if (dos(r)) return r.ax;
  if (error != nullptr) *error = r.ax;
  return -1;
}

// 5Bh: a new file, never one that exists (error 50h then).
int create_new(const char* path, uint16_t* error = nullptr) {
  Registers r;
  r.ax = 0x5b00;
  r.cx = 0;
  r.dx = near(path);
  if (dos(r)) return r.ax;
  if (error != nullptr) *error = r.ax;
  return -1;
}

bool close_handle(int handle) {
  Registers r;
  r.ax = 0x3e00;
  r.bx = static_cast<uint16_t>(handle);
  return dos(r);
}

// Moves to `offset` from the start (method 0) or the end (2); the new
// position in `position`.
bool seek(int handle, uint8_t method, int32_t offset, uint32_t* position = nullptr) {
  Registers r;
  r.ax = static_cast<uint16_t>(0x4200 | method);
  r.bx = static_cast<uint16_t>(handle);
  r.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
  r.dx = static_cast<uint16_t>(offset);
  if (!dos(r)) return false;
  if (position != nullptr) *position = static_cast<uint32_t>(r.dx) << 16 | r.ax;
  return true;
}

// Reads up to `size` bytes; the count, or -1.
long read_handle(int handle, void* data, size_t size) {
  Registers r;
  r.ax = 0x3f00;
  r.bx = static_cast<uint16_t>(handle);
  r.cx = static_cast<uint16_t>(size > 0xfff0 ? 0xfff0 : size);
  r.dx = near(data);
  if (!dos(r)) return -1;
  return r.ax;
}

// Writes all `size` bytes; a short count (a full disk) is a failure. A
// write of no bytes would cut the file at its position, so none is made.
bool write_handle(int handle, const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    uint16_t part = static_cast<uint16_t>(size > 0x4000 ? 0x4000 : size);
    Registers r;
    r.ax = 0x4000;
    r.bx = static_cast<uint16_t>(handle);
    r.cx = part;
    r.dx = near(bytes);
    if (!dos(r) || r.ax != part) return false;
    bytes += part;
    size -= part;
  }
  return true;
}

// Cuts the file at its position: a write of no bytes.
bool truncate_here(int handle) {
  Registers r;
  r.ax = 0x4000;
  r.bx = static_cast<uint16_t>(handle);
  r.cx = 0;
  r.dx = 0;
  return dos(r);
}

// The file's attributes; false when it can't be found.
bool attributes(const char* path, uint8_t* attributes) {
  Registers r;
  r.ax = 0x4300;
  r.dx = near(path);
  if (!dos(r)) return false;
  *attributes = static_cast<uint8_t>(r.cx);
  return true;
}

bool delete_file(const char* path) {
  Registers r;
  r.ax = 0x4100;
  r.dx = near(path);
  return dos(r);
}

int current_drive() {
  Registers r;
  r.ax = 0x1900;
  dos(r);
  return r.ax & 0xff;
}

void select_drive(int drive) {
  Registers r;
  r.ax = 0x0e00;
  r.dx = static_cast<uint16_t>(drive);
  dos(r);
}

// "X:\PATH": the current directory of `drive` (0 for A).
bool directory_of(int drive, char (&out)[68]) {
  out[0] = static_cast<char>('A' + drive);
  out[1] = ':';
  out[2] = '\\';
  Registers r;
  r.ax = 0x4700;
  r.dx = static_cast<uint16_t>(drive + 1);
  r.si = near(out + 3);
  return dos(r);
}

bool change_to(const char* path) {
  Registers r;
  r.ax = 0x3b00;
  r.dx = near(path);
  return dos(r);
}

// Writes the file's buffers to the disk and its directory entry.
bool commit(int handle) {
  Registers r;
  r.ax = 0x6800;
  r.bx = static_cast<uint16_t>(handle);
  if (dos(r)) return true;
  if (r.ax != kErrorInvalidFunction) return false;
  // Before DOS 3.3: closing a duplicate does the same.
  r = Registers();
  r.ax = 0x4500;
  r.bx = static_cast<uint16_t>(handle);
  if (!dos(r)) return false;
  return close_handle(r.ax);
}

// The BIOS tick count, about 18.2 a second, for names and waits.
uint16_t ticks() { return peek16(0x40, 0x6c); }

// ---- time -------------------------------------------------------------

constexpr int32_t kDay = 86400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar. The
// arithmetic is 32-bit, which the 386 does in single instructions, and
// holds for any year a clock can show.
int32_t days_from_civil(int32_t year, int month, int day) {
  year -= month <= 2;
  int32_t era = (year >= 0 ? year : year - 399) / 400;
  int32_t year_of_era = year - era * 400;
  int32_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int32_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

LocalTime civil_from_seconds(int64_t seconds) {
  int64_t whole_days = seconds / kDay;
  int32_t rest = static_cast<int32_t>(seconds - whole_days * kDay);
  int32_t days = static_cast<int32_t>(whole_days);
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  days += 719468;
  int32_t era = (days >= 0 ? days : days - 146096) / 146097;
  int32_t day_of_era = days - era * 146097;
  int32_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int32_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int32_t mp = (5 * day_of_year + 2) / 153;
  LocalTime local;
  local.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  local.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  local.year = static_cast<int>(year_of_era + era * 400 + (local.month <= 2));
  local.hour = static_cast<int>(rest / 3600);
  local.minute = static_cast<int>(rest / 60 % 60);
  local.second = static_cast<int>(rest % 60);
  return local;
}

int64_t seconds_of(const LocalTime& local) {
  return static_cast<int64_t>(days_from_civil(local.year, local.month, local.day)) *
             kDay +
         (local.hour * 3600 + local.minute * 60 + local.second);
}

// A change of summer time: the d-th day of the week (0 Sunday) of week w
// (5 the last) of month m, at `time` seconds of local time.
struct Rule {
  int month, week, weekday;
  int32_t time;
};

// The time zone, from the variable TZ in its POSIX form ("EST5EDT",
// "CET-1CEST,M3.5.0,M10.5.0/3"); without TZ, the zone of New York with the
// change days of old: from the first Sunday of April to the last Sunday of
// October, at 02:00.
struct Zone {
  int32_t standard = -5 * 3600;  // local minus UTC
  int32_t summer = -4 * 3600;
  bool has_summer = true;
  Rule start = {4, 1, 0, 7200};
  Rule end = {10, 5, 0, 7200};
};

bool parse_offset(const char*& p, int32_t* out, bool sign_flips) {
  int sign = 1;
  if (*p == '+' || *p == '-') {
    if (*p == '-') sign = -1;
    ++p;
  }
  if (*p < '0' || *p > '9') return false;
  int32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') parts[i] = parts[i] * 10 + (*p++ - '0');
    if (*p != ':' || i == 2) break;
    ++p;
  }
  int32_t seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  *out = sign_flips ? -sign * seconds : sign * seconds;
  return true;
}

bool parse_name(const char*& p) {
  const char* start = p;
  if (*p == '<') {
    while (*p != '\0' && *p != '>') ++p;
    if (*p != '>') return false;
    ++p;
    return true;
  }
  while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) ++p;
  return p - start >= 3;
}

bool parse_rule(const char*& p, Rule* rule) {
  if (*p++ != 'M') return false;
  int fields[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') fields[i] = fields[i] * 10 + (*p++ - '0');
    if (i < 2 && *p++ != '.') return false;
  }
  if (fields[0] < 1 || fields[0] > 12 || fields[1] < 1 || fields[1] > 5 || fields[2] > 6)
    return false;
  rule->month = fields[0];
  rule->week = fields[1];
  rule->weekday = fields[2];
  rule->time = 7200;
  if (*p == '/') {
    ++p;
    if (!parse_offset(p, &rule->time, false)) return false;
  }
  return true;
}

bool parse_zone(const char* text, Zone* zone) {
  Zone parsed;
  const char* p = text;
  if (!parse_name(p) || !parse_offset(p, &parsed.standard, true)) return false;
  parsed.has_summer = *p != '\0';
  if (parsed.has_summer) {
    if (!parse_name(p)) return false;
    parsed.summer = parsed.standard + 3600;
    if (*p != '\0' && *p != ',' && !parse_offset(p, &parsed.summer, true)) return false;
    if (*p == ',') {
      ++p;
      if (!parse_rule(p, &parsed.start) || *p++ != ',' || !parse_rule(p, &parsed.end))
        return false;
    }
  }
  if (*p != '\0') return false;
  *zone = parsed;
  return true;
}

// The local moment (seconds as if local time were UTC) a rule names in
// `year`.
int64_t rule_moment(const Rule& rule, int year) {
  int32_t first = days_from_civil(year, rule.month, 1);
  // 1970-01-01 was a Thursday.
  int weekday_of_first = static_cast<int>(((first % 7) + 11) % 7);
  int32_t day = first + (rule.weekday - weekday_of_first + 7) % 7 + (rule.week - 1) * 7;
  int next_month = rule.month == 12 ? 1 : rule.month + 1;
  int32_t month_end = days_from_civil(rule.month == 12 ? year + 1 : year, next_month, 1);
  while (day >= month_end) day -= 7;
  return static_cast<int64_t>(day) * kDay + rule.time;
}

// Local minus UTC at the moment `utc`.
int32_t offset_at(const Zone& zone, int64_t utc) {
  if (!zone.has_summer) return zone.standard;
  int year = civil_from_seconds(utc + zone.standard).year;
  int64_t start = rule_moment(zone.start, year) - zone.standard;
  int64_t end = rule_moment(zone.end, year) - zone.summer;
  bool summer = start < end ? utc >= start && utc < end : !(utc >= end && utc < start);
  return summer ? zone.summer : zone.standard;
}

// ---- the process ------------------------------------------------------

// The command line's tail (PSP 80h), copied before anything can use the
// PSP's second half as the disk transfer area.
char command_tail[128];

// The drive and directory current at the start, and the directories of the
// drives made current meanwhile, to go back to.
struct Location {
  bool set;
  int drive;
  char path[68];
};
Location start_location;
Location other_drives[26];

// The file being written that is not complete yet: a run that ends before
// it has its name (Ctrl-C, no memory) removes it.
struct Unfinished {
  char name[13] = {};
  int handle = -1;
};
Unfinished unfinished;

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
}  // namespace nota

extern "C" void nota_dos_leave() { nota::go_back_everywhere(); }

// Ctrl-C and Ctrl-Break: DOS calls int 23h on the program's stack, with
// its registers. The run ends as a run that is stopped does elsewhere: the
// unfinished file goes, the starting location is current again (_Exit),
// and the exit status is 5. A critical error (int 24h) fails the call;
// where DOS allows no failure for it, it ends the run through int 23h.
extern "C" [[noreturn]] void nota_dos_break() {
  nota::remove_unfinished();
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
namespace {

constexpr size_t kTemporaryNameSize = 13;

// NOTA's temporary names: "NOTA", four hexadecimal digits, ".TMP".
bool is_temporary(const char* name) {
  if (std::strlen(name) != 12 || std::memcmp(name, "NOTA", 4) != 0 ||
      std::memcmp(name + 8, ".TMP", 4) != 0)
    return false;
  for (int i = 4; i < 8; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The names the logic gives its state files, as DOS can spell them.
const char* dos_state_name(const char* name) {
  if (std::strcmp(name, ".nota-serial") == 0) return "NOTA.SER";
  return nullptr;
}

// A directory entry as 4Eh and 4Fh leave it in the disk transfer area.
struct FoundEntry {
  uint8_t reserved[21];
  uint8_t attributes;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  char name[13];
} __attribute__((packed));
static_assert(sizeof(FoundEntry) == 43, "the DTA's layout");

FoundEntry found;

uint16_t date_word(const LocalTime& local) {
  return static_cast<uint16_t>((local.year - 1980) << 9 | local.month << 5 | local.day);
}
uint16_t time_word(const LocalTime& local) {
  return static_cast<uint16_t>(local.hour << 11 | local.minute << 5 | local.second / 2);
}

// The local moment of a directory entry's date and time words.
int64_t entry_moment(uint16_t date, uint16_t time) {
  LocalTime local;
  local.year = 1980 + (date >> 9);
  local.month = date >> 5 & 0xf;
  local.day = date & 0x1f;
  local.hour = time >> 11;
  local.minute = time >> 5 & 0x3f;
  local.second = (time & 0x1f) * 2;
  if (local.month < 1 || local.month > 12 || local.day < 1) return 0;
  return seconds_of(local);
}

class DosPlatform final : public Platform {
 public:
  DosPlatform() {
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
    dos(r);
    start_location.drive = current_drive();
    start_location.set = directory_of(start_location.drive, start_location.path);
    r = Registers();
    r.ax = 0x2523;
    r.dx = near(nota_dos_break_entry);
    dos(r);
    r = Registers();
    r.ax = 0x2524;
    r.dx = near(nota_dos_critical_entry);
    dos(r);
    char tz[128];
    if (environment("TZ", tz)) parse_zone(tz, &zone_);
  }

  void write_stdout(const char* data, size_t size) override {
    char line[128];
    size_t used = 0;
    for (size_t i = 0; i < size; ++i) {
      if (used + 2 > sizeof line) {
        write_handle(1, line, used);
        used = 0;
      }
      if (data[i] == '\n') line[used++] = '\r';
      line[used++] = data[i];
    }
    if (used > 0) write_handle(1, line, used);
  }

  long read_stdin(uint8_t* data, size_t size) override {
    if (!input_checked_) {
      input_checked_ = true;
      Registers r;
      r.ax = 0x4400;
      r.bx = 0;
      // A device whose bits say NUL: it gives no bytes.
      input_empty_ = dos(r) && (r.dx & 0x80) != 0 && (r.dx & 0x04) != 0;
    }
    if (input_empty_ || size == 0) return 0;
    return read_handle(0, data, size);
  }

  int64_t now() override {
    LocalTime local;
    for (;;) {
      Registers date;
      date.ax = 0x2a00;
      dos(date);
      Registers time;
      time.ax = 0x2c00;
      dos(time);
      Registers again;
      again.ax = 0x2a00;
      dos(again);
      if (again.dx != date.dx || again.cx != date.cx) continue;  // midnight passed
      local.year = date.cx;
      local.month = date.dx >> 8;
      local.day = date.dx & 0xff;
      local.hour = time.cx >> 8;
      local.minute = time.cx & 0xff;
      local.second = time.dx >> 8;
      break;
    }
    int64_t as_utc = seconds_of(local);
    int64_t moment = as_utc - zone_.standard;
    int64_t summer = as_utc - zone_.summer;
    if (zone_.has_summer && offset_at(zone_, summer) == zone_.summer) moment = summer;
    clock_moment_ = moment;
    clock_local_ = local;
    clock_read_ = true;
    return moment;
  }

  LocalTime local_time(int64_t moment) override {
    if (clock_read_ && moment == clock_moment_) return clock_local_;
    return civil_from_seconds(moment + offset_at(zone_, moment));
  }

  // A run remembers its starting place once or twice (setup, message);
  // the last slot takes any more.
  int remember_directory() override {
    if (remembered_count_ < kRememberedSlots) ++remembered_count_;
    Location& location = remembered_[remembered_count_ - 1];
    location.set = true;
    location.drive = current_drive();
    if (!directory_of(location.drive, location.path)) return -1;
    return remembered_count_ - 1;
  }

  bool return_to_directory(int handle) override {
    if (handle < 0 || handle >= remembered_count_) return false;
    const Location& location = remembered_[handle];
    for (Location& other : other_drives) {
      if (other.set && other.drive != location.drive) change_to(other.path);
    }
    select_drive(location.drive);
    if (current_drive() != location.drive) return false;
    return change_to(location.path + 2);
  }

  // "X:PATH" makes drive X current, then PATH its current directory.
  bool change_directory(const char* path) override {
    if (path[0] != '\0' && path[1] == ':') {
      int drive = (path[0] | 0x20) - 'a';
      if (drive < 0 || drive >= 26) return false;
      Location& other = other_drives[drive];
      if (!other.set) {
        if (!directory_of(drive, other.path)) return false;
        other.drive = drive;
        other.set = true;
      }
      select_drive(drive);
      if (current_drive() != drive) return false;
      path += 2;
      if (path[0] == '\0') return true;
    }
    return change_to(path);
  }

  DirectoryProblem directory_problem(const char* path) override {
    uint8_t found_attributes = 0;
    if (!attributes(path, &found_attributes)) return DirectoryProblem::missing;
    if ((found_attributes & kDirectory) == 0) return DirectoryProblem::not_a_directory;
    return DirectoryProblem::other;
  }

  void set_core_directory(int) override {}

  // "X:\PATH", stored in upper case. DOS takes any byte in a name's text
  // (the code page is the console's), so every path is in it.
  PathForm take_full_path(char* path) override {
    if (path[0] == '\0' || path[1] != ':' || path[2] != '\\') return PathForm::not_full;
    for (char* p = path; *p != '\0'; ++p) {
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    return PathForm::full;
  }

  bool list_directory(
      const std::function<void(const char* name, EntryType type)>& visit) override {
    Registers r;
    r.ax = 0x4e00;
    r.cx = kHidden | kSystem | kDirectory;
    r.dx = near("*.*");
    bool more = dos(r);
    while (more) {
      if (std::strcmp(found.name, ".") != 0 && std::strcmp(found.name, "..") != 0)
        visit(found.name, type_of(found.attributes));
      r = Registers();
      r.ax = 0x4f00;
      more = dos(r);
    }
    return r.ax == kErrorNoMoreFiles || r.ax == kErrorFileNotFound;
  }

  EntryType entry_type(const char* name) override {
    uint8_t found_attributes = 0;
    if (!attributes(name, &found_attributes)) return EntryType::other;
    return type_of(found_attributes);
  }

  TailRead read_file_tail(const char* path, uint8_t* out, size_t size) override {
    int handle = open_file(path, kRead | kDenyNone);
    if (handle < 0) return TailRead::cant_open;
    uint32_t length = 0;
    TailRead result = TailRead::too_short;
    if (seek(handle, 2, 0, &length) && length >= size &&
        seek(handle, 0, static_cast<int32_t>(length - size))) {
      result = read_handle(handle, out, size) == static_cast<long>(size)
                   ? TailRead::ok
                   : TailRead::cant_open;
    }
    close_handle(handle);
    return result;
  }

  // DOS has no links: a file that opens is the file of that name.
  bool read_file_head(const char* name, uint8_t* out, size_t size) override {
    int handle = open_file(name, kRead | kDenyNone);
    if (handle < 0) return false;
    bool read = read_handle(handle, out, size) == static_cast<long>(size);
    close_handle(handle);
    return read;
  }

  int create_temporary(std::string* name) override {
    uint16_t seed = ticks();
    for (int attempt = 0; attempt < 64; ++attempt) {
      char candidate[kTemporaryNameSize];
      static const char kDigits[] = "0123456789ABCDEF";
      uint16_t number = static_cast<uint16_t>(seed + attempt * 0x9e37);
      std::memcpy(candidate, "NOTA", 4);
      for (int i = 0; i < 4; ++i)
        candidate[4 + i] = kDigits[number >> (12 - 4 * i) & 0xf];
      std::memcpy(candidate + 8, ".TMP", 5);
      uint16_t error = 0;
      // DOS looks for Ctrl-C as a call begins, so once 5Bh has made the
      // file no way out passes before it is recorded here; recorded
      // earlier, another run's file of that name could go.
      int handle = create_new(candidate, &error);
      if (handle >= 0) {
        std::memcpy(unfinished.name, candidate, sizeof candidate);
        unfinished.handle = handle;
        *name = candidate;
        return handle;
      }
      if (error != kErrorFileExists) return -1;
    }
    return -1;
  }

  bool write_file(int fd, const uint8_t* data, size_t size) override {
    return write_handle(fd, data, size);
  }

  bool sync_file(int fd) override { return commit(fd); }

  bool close_file(int fd) override {
    if (fd == unfinished.handle) unfinished.handle = -1;
    return close_handle(fd);
  }

  Publish publish_file(const char* from, const char* to) override {
    Registers r;
    r.ax = 0x5600;
    r.dx = near(from);
    r.di = near(to);
    if (dos(r)) {
      if (std::strcmp(from, unfinished.name) == 0) unfinished.name[0] = '\0';
      return Publish::ok;
    }
    // DOS gives the same error for a taken name as for others.
    uint8_t ignored;
    return attributes(to, &ignored) ? Publish::name_taken : Publish::failed;
  }

  void remove_file(const char* name) override {
    delete_file(name);
    if (std::strcmp(name, unfinished.name) == 0) unfinished.name[0] = '\0';
  }

  // Called from list_directory's visit, so the entry found last is the
  // one named.
  void remove_stale_temporary(const char* name) override {
    if (!is_temporary(name) || std::strcmp(name, unfinished.name) == 0) return;
    if (std::strcmp(name, found.name) != 0) return;
    if ((found.attributes & (kReadOnly | kHidden | kSystem | kDirectory)) != 0) return;
    now();
    if (seconds_of(clock_local_) - entry_moment(found.date, found.time) <= kStaleAge)
      return;
    // Another program that has it open (a run in another DOS session)
    // keeps this open from succeeding where files are shared.
    int handle = open_file(name, kReadWrite | kDenyAll);
    if (handle < 0) return;
    close_handle(handle);
    delete_file(name);
  }

  // All of DOS's buffers go to the disks, the directory sectors among them.
  void sync_current_directory() override {
    Registers r;
    r.ax = 0x0d00;
    dos(r);
  }

  bool update_state_file(
      const char* name, uint8_t* bytes, size_t size,
      const std::function<size_t(uint8_t* bytes, size_t size)>& update) override {
    const char* dos_name = dos_state_name(name);
    if (dos_name == nullptr) return false;
    int handle = -1;
    uint16_t waited_from = ticks();
    for (;;) {
      uint16_t error = 0;
      handle = open_file(dos_name, kReadWrite | kDenyAll, &error);
      if (handle >= 0) break;
      if (error == kErrorFileNotFound) {
        handle = create_new(dos_name, &error);
        if (handle >= 0) break;
        if (error == kErrorFileExists) continue;
        return false;
      }
      // Another run has it open: wait for it, up to half a minute.
      if (error != kErrorSharingViolation && error != kErrorLockViolation) return false;
      if (static_cast<uint16_t>(ticks() - waited_from) > 546) return false;
    }
    long got = read_handle(handle, bytes, size);
    bool written = false;
    if (got >= 0) {
      size_t new_size = update(bytes, static_cast<size_t>(got));
      written = seek(handle, 0, 0) &&
                (new_size == 0 || write_handle(handle, bytes, new_size)) &&
                truncate_here(handle);
    }
    return close_handle(handle) && written;
  }

  PathStatus path_status(const char* path) override {
    PathStatus status;
    uint8_t found_attributes = 0;
    if (!attributes(path, &found_attributes)) return status;
    status.exists = true;
    status.regular = (found_attributes & (kDirectory | kVolume)) == 0;
    status.owner_writable = (found_attributes & kReadOnly) == 0;
    return status;
  }

  bool set_times_to_now(const char* path) override {
    return set_modification_time(path, now());
  }

  bool set_modification_time(const char* path, int64_t moment) override {
    LocalTime local = local_time(moment);
    if (local.year < 1980 || local.year > 2107) return false;
    int handle = open_file(path, kReadWrite | kDenyNone);
    if (handle < 0) return false;
    Registers r;
    r.ax = 0x5701;
    r.bx = static_cast<uint16_t>(handle);
    r.cx = time_word(local);
    r.dx = date_word(local);
    bool set = dos(r);
    return close_handle(handle) && set;
  }

  bool create_empty_file(const char* path) override {
    int handle = create_new(path);
    return handle >= 0 && close_handle(handle);
  }

  // Argument zero is the program's path from the environment; the rest is
  // the command tail split at blanks, a double-quoted text staying one
  // argument (the quotes go, "" is an empty one).
  std::vector<std::string> arguments(int, char**) override {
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
  bool argument_spelled_exactly(size_t) override { return true; }

  // The DOS program is the DOS edition, whatever its file is called.
  ProgramFile own_program(const char* argv0) override {
    std::string path = argv0 != nullptr ? argv0 : own_path();
    return {path, path, "nota-dos"};
  }

  ProgramFile program_file(const char* path) override { return {path, path, "nota-dos"}; }

  std::string file_beside(const ProgramFile& program, const char* name) override {
    std::string path = program.name;
    size_t cut = path.find_last_of("\\:");
    path.erase(cut == std::string::npos ? 0 : cut + 1);
    for (const char* p = name; *p != '\0'; ++p)
      path += *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
    return path + ".EXE";
  }

  void remove_old_copies(const std::vector<std::string>&) override {}

  void remove_unfinished_files() override { remove_unfinished(); }

  // DOS lets a running program's file be written: the trailer is written
  // over in place, with one write of the bytes that change, flushed before
  // the file is closed. The image pads the file so that the trailer starts
  // a sector of its own (dos_exe.py): a disk that writes a sector whole
  // holds the old trailer or the new one after a power cut.
  Rewrite rewrite_file_tails(const std::vector<std::string>& paths, size_t size,
                             const std::function<bool(uint8_t* tail)>& edit,
                             size_t* failed) override {
    // One file only: DOS gives a program no second name.
    if (failed != nullptr) *failed = 0;
    uint8_t tail[256];
    uint8_t before[256];
    if (paths.empty() || size > sizeof tail) return Rewrite::cant_open;
    const char* path = paths[0].c_str();
    uint8_t found_attributes = 0;
    if (attributes(path, &found_attributes) && (found_attributes & kReadOnly) != 0)
      return Rewrite::cant_open;
    int handle = open_file(path, kReadWrite | kDenyWrite);
    if (handle < 0) return Rewrite::cant_open;
    uint32_t length = 0;
    Rewrite result = Rewrite::rejected;
    if (seek(handle, 2, 0, &length) && length >= size) {
      uint32_t at = length - static_cast<uint32_t>(size);
      if (!seek(handle, 0, static_cast<int32_t>(at)) ||
          read_handle(handle, tail, size) != static_cast<long>(size)) {
        result = Rewrite::cant_open;
      } else {
        std::memcpy(before, tail, size);
        if (edit(tail)) {
          size_t first = 0;
          while (first < size && tail[first] == before[first]) ++first;
          size_t last = size;
          while (last > first && tail[last - 1] == before[last - 1]) --last;
          bool ok = first == last ||
                    (seek(handle, 0, static_cast<int32_t>(at + first)) &&
                     write_handle(handle, tail + first, last - first) && commit(handle));
          result = ok ? Rewrite::ok : Rewrite::cant_open;
        }
      }
    }
    if (!close_handle(handle) && result == Rewrite::ok) result = Rewrite::cant_open;
    return result;
  }

  std::string file_for_name(const ProgramFile&, const char*) override { return ""; }

 private:
  static constexpr int64_t kStaleAge = 36 * 60 * 60;

  static EntryType type_of(uint8_t found_attributes) {
    if (found_attributes & kDirectory) return EntryType::directory;
    if (found_attributes & (kHidden | kSystem | kVolume)) return EntryType::other;
    return EntryType::regular;
  }

  // The environment: NAME=VALUE strings ending with an empty one; then,
  // from DOS 3.0 on, a count word and the program's full path.
  static uint16_t environment_segment() { return peek16(own_segment(), 0x2c); }

  // Copies the text that starts at `offset` of the environment into `out`
  // (cut to its size); the offset behind its NUL.
  template <size_t N>
  static uint16_t copy_from_environment(uint16_t offset, char (&out)[N]) {
    uint16_t segment = environment_segment();
    size_t size = 0;
    for (uint8_t c; (c = peek(segment, offset)) != 0; ++offset) {
      if (size + 1 < N) out[size++] = static_cast<char>(c);
    }
    out[size] = '\0';
    return static_cast<uint16_t>(offset + 1);
  }

  // The value of the variable `name` (as NAME=VALUE), cut to 127 bytes.
  static bool environment(const char* name, char (&value)[128]) {
    size_t name_size = std::strlen(name);
    uint16_t offset = 0;
    while (peek(environment_segment(), offset) != 0) {
      offset = copy_from_environment(offset, value);
      if (std::strncmp(value, name, name_size) == 0 && value[name_size] == '=') {
        std::memmove(value, value + name_size + 1,
                     std::strlen(value + name_size + 1) + 1);
        return true;
      }
    }
    return false;
  }

  static std::string own_path() {
    uint16_t offset = 0;
    char path[128];
    while (peek(environment_segment(), offset) != 0)
      offset = copy_from_environment(offset, path);
    // The empty string, the count word, then the path.
    copy_from_environment(static_cast<uint16_t>(offset + 3), path);
    return path[0] != '\0' ? path : "NOTA.EXE";
  }

  Zone zone_;
  bool input_checked_ = false;
  bool input_empty_ = false;
  bool clock_read_ = false;
  int64_t clock_moment_ = 0;
  LocalTime clock_local_;
  static constexpr int kRememberedSlots = 4;
  Location remembered_[kRememberedSlots];
  int remembered_count_ = 0;
};

}  // namespace

Platform& native_platform() {
  static DosPlatform platform;
  return platform;
}

}  // namespace nota
