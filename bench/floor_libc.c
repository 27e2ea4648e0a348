/* floor-libc: a durable message run as an ordinary C program would make it,
 * dynamically linked, through the C library (floor.h says what it does and
 * leaves out). One descriptor of the netmail directory serves the listing,
 * the creation, the naming and the flush. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "floor.h"

/* main reads its settings from the tail of its own executable, finds the highest message number in
   the directory, and builds the message in block, which holds the header and control lines first
   and then each stretch of text. The data goes to a temporary file that takes its N.msg name only
   after it has been flushed, so a crash can't leave the number on a half-written message. Failures
   on the way end in exit status 2, 4 or 5. */
static uint8_t block[FLOOR_BLOCK_SIZE];

static int write_all(int fd, const uint8_t *data, size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return 0;
    data += done;
    size -= (size_t)done;
  }
  return 1;
}

static int read_settings(struct floor_settings *settings) {
  uint8_t trailer[FLOOR_TRAILER_SIZE];
  struct stat status;
  int ok = 0;
  int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (self < 0) return 0;
  /* The size check keeps the offset from going negative: the trailer of a 20000-byte file is read
     from 19830 on. */
  if (fstat(self, &status) == 0 && status.st_size >= FLOOR_TRAILER_SIZE &&
      pread(self, trailer, sizeof trailer, status.st_size - FLOOR_TRAILER_SIZE) ==
          (ssize_t)sizeof trailer)
    ok = floor_trailer(trailer, settings);
  close(self);
  return ok;
}

/* The highest number in the directory, and 1.msg's high-water mark. */
static int highest_number(DIR *listing, long *highest) {
  int dir = dirfd(listing);
  int first = 0;
  struct dirent *entry;
  *highest = 0;
  errno = 0;
  while ((entry = readdir(listing)) != NULL) {
    long number = floor_message_number(entry->d_name);
    if (number == 0) continue;
    /* Some file systems leave the type unknown, so the entry is looked up; symbolic links aren't
       followed and so don't count, just as in the other branch. */
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status;
      if (fstatat(dir, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(status.st_mode))
        continue;
    } else if (entry->d_type != DT_REG) {
      continue;
    }
    if (number > *highest) *highest = number;
    if (floor_is_first(entry->d_name)) first = 1;
  }
  if (errno != 0) return 0;
  if (first) {
    uint8_t header[FLOOR_HEADER_SIZE];
    int fd = openat(dir, "1.msg", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (read(fd, header, sizeof header) == (ssize_t)sizeof header) {
        long mark = (long)floor_get16(header + FLOOR_REPLY_TO_OFFSET);
        /* The mark can lie above the files present: with 5.msg the highest and a mark of 9, the
           new message becomes 10.msg. */
        if (mark > *highest) *highest = mark;
      }
      close(fd);
    }
  }
  /* An empty directory thus gives 2.msg next, and 1.msg stays free for the mark. */
  if (*highest < 1) *highest = 1;
  return 1;
}

/* Gives the file its name, the next free number from `number` on. */
static int give_name(int dir, const char *temporary, long number) {
  char name[32];
  for (;; ++number) {
    if (number > FLOOR_HIGHEST_NUMBER) return 0;
    floor_message_name(name, number);
    if (renameat2(dir, temporary, dir, name, RENAME_NOREPLACE) == 0) return 1;
    /* Another run may have taken this number since the listing. */
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return 0;
    /* A file system without renameat2's flag: a second name, then the
     * first one goes. */
    if (linkat(dir, temporary, dir, name, 0) == 0)
      return unlinkat(dir, temporary, 0) == 0;
    if (errno != EEXIST) return 0;
  }
}

int main(int argc, char **argv) {
  struct floor_settings settings;
  uint16_t dest[4];
  char temporary[40];
  long highest;
  size_t used;
  int dir, out;
  DIR *listing;
  int64_t moment;

  if (argc < 6) {
    fputs("usage: floor-libc ATTRIBUTES FROM TO ADDRESS SUBJECT < TEXT\n", stdout);
    return 0;
  }
  if (!read_settings(&settings) || !floor_address(argv[4], settings.origin, dest))
    return 2;
  moment = (int64_t)time(NULL);

  dir = open(settings.netmail, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 4;
  listing = fdopendir(dir);
  if (listing == NULL || !highest_number(listing, &highest)) return 4;

  floor_temporary_name(temporary, (long)getpid());
  out =
      openat(dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) return 4;
  used = floor_message_start(block, argv, settings.origin, dest, moment);
  for (;;) {
    ssize_t got = read(STDIN_FILENO, block + used, sizeof block - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    floor_line_ends(block + used, (size_t)got);
    used += (size_t)got;
    if (used == sizeof block) {
      if (!write_all(out, block, used)) goto failed;
      used = 0;
    }
  }
  /* There is room for this closing NUL, since the loop writes out a full block and sets used back
     to 0. */
  block[used++] = 0;
  if (!write_all(out, block, used) || fsync(out) != 0) goto failed;
  if (close(out) != 0 || !give_name(dir, temporary, highest + 1)) {
    unlinkat(dir, temporary, 0);
    return 5;
  }
  /* The new name is an entry in the directory, so it needs a flush of its own to outlast a crash. */
  fsync(dir);
  closedir(listing);
  write_all(STDOUT_FILENO, (const uint8_t *)"Done.\n", 6);
  return 0;

failed:
  close(out);
  unlinkat(dir, temporary, 0);
  return 5;
}
