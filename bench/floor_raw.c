/* floor-raw: the same durable message run as floor-libc with no C library
 * and no loader: a static x86_64 Linux program of its own entry point and
 * raw system calls (floor.h says what it does and leaves out). It is what
 * the run's system calls cost with nothing else around them. */
#include "floor.h"

/* Execution begins at _start, which hands the initial stack to floor_start; that calls run and
   ends the process with its result, as there is no caller to return to. Requests to the kernel go
   through sys3, sys4 and sys5, whose results come back unchanged: a failure is a negative error
   number, not -1 with errno, so callers compare with values such as -EEXIST. What the kernel fills
   in is read at fixed byte offsets, for x86_64 only. */
enum {
  SYS_READ = 0,
  SYS_WRITE = 1,
  SYS_CLOSE = 3,
  SYS_FSTAT = 5,
  SYS_PREAD64 = 17,
  SYS_GETPID = 39,
  SYS_FSYNC = 74,
  SYS_TIME = 201,
  SYS_GETDENTS64 = 217,
  SYS_EXIT_GROUP = 231,
  SYS_OPENAT = 257,
  SYS_NEWFSTATAT = 262,
  SYS_UNLINKAT = 263,
  SYS_LINKAT = 265,
  SYS_RENAMEAT2 = 316,
};

enum {
  AT_FDCWD = -100,
  AT_SYMLINK_NOFOLLOW = 0x100,
  O_RDONLY = 0,
  O_WRONLY = 01,
  O_CREAT = 0100,
  O_EXCL = 0200,
  O_DIRECTORY = 0200000,
  O_NOFOLLOW = 0400000,
  O_CLOEXEC = 02000000,
  RENAME_NOREPLACE = 1,
  EINTR = 4,
  EEXIST = 17,
  EINVAL = 22,
  ENOSYS = 38,
  DT_UNKNOWN = 0,
  DT_REG = 8,
  S_IFMT = 0170000,
  S_IFREG = 0100000,
  /* struct stat on x86_64 */
  STAT_SIZE = 144,
  STAT_MODE_OFFSET = 24,
  STAT_SIZE_OFFSET = 48,
};

/* The syscall instruction overwrites rcx and r11, so both are declared lost. The memory clobber
   makes the compiler finish its stores to a buffer before the call and read the buffer afresh
   afterwards. */
static long sys3(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c)
                   : "rcx", "r11", "memory");
  return result;
}

/* The kernel takes the fourth argument in r10, not rcx as a C function would. Neither r10 nor r8
   has a constraint letter here, hence the register variables. */
static long sys5(long number, long a, long b, long c, long d, long e) {
  long result;
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                   : "rcx", "r11", "memory");
  return result;
}

static long sys4(long number, long a, long b, long c, long d) {
  return sys5(number, a, b, c, d, 0);
}

/* The compiler may turn loops into calls of these. */
void *memset(void *to, int value, size_t size) {
  unsigned char *p = to;
  while (size-- > 0) *p++ = (unsigned char)value;
  return to;
}

void *memcpy(void *to, const void *from, size_t size) {
  unsigned char *p = to;
  const unsigned char *q = from;
  while (size-- > 0) *p++ = *q++;
  return to;
}

static uint8_t block[FLOOR_BLOCK_SIZE];
static uint8_t listing[FLOOR_LISTING_SIZE] __attribute__((aligned(8)));

/* A write may take only part of the data, so the loop carries on from where it stopped; a result
   of 0 counts as failure, which keeps it from spinning. */
static int write_all(int fd, const uint8_t *data, size_t size) {
  while (size > 0) {
    long done = sys3(SYS_WRITE, fd, (long)data, (long)size);
    if (done == -EINTR) continue;
    if (done <= 0) return 0;
    data += done;
    size -= (size_t)done;
  }
  return 1;
}

/* The field is little-endian, so the bytes are taken from the highest down: 0x10, 0x27 and six
   zeros give 0x2710, or 10000. */
static int64_t stat_size(const uint8_t *status) {
  int64_t size = 0;
  int i;
  for (i = 7; i >= 0; --i) size = size << 8 | status[STAT_SIZE_OFFSET + i];
  return size;
}

static unsigned stat_mode(const uint8_t *status) {
  return (unsigned)status[STAT_MODE_OFFSET] |
         (unsigned)status[STAT_MODE_OFFSET + 1] << 8 |
         (unsigned)status[STAT_MODE_OFFSET + 2] << 16;
}

static int read_settings(struct floor_settings *settings) {
  uint8_t trailer[FLOOR_TRAILER_SIZE];
  uint8_t status[STAT_SIZE] __attribute__((aligned(8)));
  int ok = 0;
  long self = sys4(SYS_OPENAT, AT_FDCWD, (long)"/proc/self/exe", O_RDONLY | O_CLOEXEC, 0);
  if (self < 0) return 0;
  if (sys3(SYS_FSTAT, self, (long)status, 0) == 0) {
    int64_t size = stat_size(status);
    if (size >= FLOOR_TRAILER_SIZE &&
        sys4(SYS_PREAD64, self, (long)trailer, sizeof trailer,
             size - FLOOR_TRAILER_SIZE) == (long)sizeof trailer)
      ok = floor_trailer(trailer, settings);
  }
  sys3(SYS_CLOSE, self, 0, 0);
  return ok;
}

static int highest_number(int dir, long *highest) {
  int first = 0;
  *highest = 0;
  for (;;) {
    long got = sys3(SYS_GETDENTS64, dir, (long)listing, sizeof listing);
    long at = 0;
    if (got < 0) return 0;
    if (got == 0) break;
    while (at < got) {
      /* struct linux_dirent64: inode (8), offset (8), record length (2),
       * type (1), name */
      const uint8_t *entry = listing + at;
      const char *name = (const char *)entry + 19;
      unsigned type = entry[18];
      long number = floor_message_number(name);
      /* This comes before the first continue, or a skipped entry would be read again forever. The
         record length includes padding: "12.msg" needs 19 + 6 + 1 = 26 bytes and takes up 32. */
      at += (long)floor_get16(entry + 16);
      if (number == 0) continue;
      if (type == DT_UNKNOWN) {
        uint8_t status[STAT_SIZE] __attribute__((aligned(8)));
        if (sys4(SYS_NEWFSTATAT, dir, (long)name, (long)status, AT_SYMLINK_NOFOLLOW) !=
                0 ||
            (stat_mode(status) & S_IFMT) != S_IFREG)
          continue;
      } else if (type != DT_REG) {
        continue;
      }
      if (number > *highest) *highest = number;
      if (floor_is_first(name)) first = 1;
    }
  }
  if (first) {
    uint8_t header[FLOOR_HEADER_SIZE];
    long fd = sys4(SYS_OPENAT, dir, (long)"1.msg", O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0) {
      if (sys3(SYS_READ, fd, (long)header, sizeof header) == (long)sizeof header) {
        long mark = (long)floor_get16(header + FLOOR_REPLY_TO_OFFSET);
        if (mark > *highest) *highest = mark;
      }
      sys3(SYS_CLOSE, fd, 0, 0);
    }
  }
  if (*highest < 1) *highest = 1;
  return 1;
}

static int give_name(int dir, const char *temporary, long number) {
  char name[32];
  for (;; ++number) {
    long result;
    if (number > FLOOR_HIGHEST_NUMBER) return 0;
    floor_message_name(name, number);
    result = sys5(SYS_RENAMEAT2, dir, (long)temporary, dir, (long)name, RENAME_NOREPLACE);
    if (result == 0) return 1;
    if (result == -EEXIST) continue;
    if (result != -EINVAL && result != -ENOSYS) return 0;
    /* Without the rename flag a link does the same job, as it too refuses a name that exists. */
    result = sys5(SYS_LINKAT, dir, (long)temporary, dir, (long)name, 0);
    if (result == 0) return sys3(SYS_UNLINKAT, dir, (long)temporary, 0) == 0;
    if (result != -EEXIST) return 0;
  }
}

static int run(int argc, char **argv) {
  static const char usage[] =
      "usage: floor-raw ATTRIBUTES FROM TO ADDRESS SUBJECT < TEXT\n";
  struct floor_settings settings;
  uint16_t dest[4];
  char temporary[40];
  long highest, dir, out;
  size_t used;
  int64_t moment;

  if (argc < 6) {
    write_all(1, (const uint8_t *)usage, sizeof usage - 1);
    return 0;
  }
  /* The settings must be read first, because an address without a zone takes the origin's: with
     zone 2, "5020/100" becomes 2:5020/100. */
  if (!read_settings(&settings) || !floor_address(argv[4], settings.origin, dest))
    return 2;
  moment = sys3(SYS_TIME, 0, 0, 0);

  dir = sys4(SYS_OPENAT, AT_FDCWD, (long)settings.netmail,
             O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0 || !highest_number((int)dir, &highest)) return 4;

  floor_temporary_name(temporary, sys3(SYS_GETPID, 0, 0, 0));
  /* O_EXCL makes the run end with 4 when the name already exists, so no other file is overwritten. */
  out = sys4(SYS_OPENAT, dir, (long)temporary,
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) return 4;
  used = floor_message_start(block, argv, settings.origin, dest, moment);
  for (;;) {
    long got = sys3(SYS_READ, 0, (long)(block + used), (long)(sizeof block - used));
    if (got == -EINTR) continue;
    if (got <= 0) break;
    floor_line_ends(block + used, (size_t)got);
    used += (size_t)got;
    /* Emptying a full block here means the next read asks for at least one byte, so a result of 0
       can only be the end of the input. */
    if (used == sizeof block) {
      if (!write_all((int)out, block, used)) goto failed;
      used = 0;
    }
  }
  block[used++] = 0;
  if (!write_all((int)out, block, used) || sys3(SYS_FSYNC, out, 0, 0) != 0) goto failed;
  /* This failure doesn't go to the label below, since the descriptor has been given up by then and
     must not be closed twice. */
  if (sys3(SYS_CLOSE, out, 0, 0) != 0 || !give_name((int)dir, temporary, highest + 1)) {
    sys3(SYS_UNLINKAT, dir, (long)temporary, 0);
    return 5;
  }
  sys3(SYS_FSYNC, dir, 0, 0);
  sys3(SYS_CLOSE, dir, 0, 0);
  write_all(1, (const uint8_t *)"Done.\n", 6);
  return 0;

failed:
  sys3(SYS_CLOSE, out, 0, 0);
  sys3(SYS_UNLINKAT, dir, (long)temporary, 0);
  return 5;
}

/* The kernel starts us with the stack holding argc, then argv. */
void floor_start(long *stack);
/* stack[0] is argc and the argv pointers follow it directly, so argv is the address of the next
   slot, not a value read from it. */
void floor_start(long *stack) {
  sys3(SYS_EXIT_GROUP, run((int)stack[0], (char **)(stack + 1)), 0, 0);
  for (;;) {
  }
}

/* This is assembly because a C function's own prologue would move the stack pointer before it
   could be read. The pointer is saved in rdi, the first argument, before the stack is aligned to
   the 16 bytes that the calling convention wants at a call. */
__asm__(
    ".text\n"
    ".global _start\n"
    "_start:\n"
    "  xor %ebp, %ebp\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call floor_start\n"
    "  hlt\n");
