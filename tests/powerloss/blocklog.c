/* blocklog: a FUSE file system of two files that records, in order, what
 * a loop device does to its backing file.
 *
 *   disk  the image file named on the command line. Each write to it, each
 *         zeroed or discarded range and each fsync or fdatasync goes into
 *         the log before it is answered, so the log holds them in the
 *         order the kernel sent them, and a write the kernel saw finish is
 *         in the log before any flush sent after it.
 *   mark  each write to it goes into the log as a marker (its bytes are
 *         the marker's text), in order with the rest: the test marks the
 *         moments it saw runs finish.
 *
 * The log is a sequence of records, each a header of four little-endian
 * fields (kind: u32, flags: u32, offset: u64, size: u64) followed, for a
 * write and a marker, by `size` bytes of data:
 *   'W' write   offset, size, the data
 *   'Z' zeroes  offset, size (a punched hole, zeroed range or discard)
 *   'F' flush   flags 1 for fdatasync, 0 for fsync
 *   'M' marker  its text
 * The backing file itself is never synced: only the log matters.
 *
 * Usage: blocklog IMAGE LOG MOUNTPOINT
 * Runs in the foreground on one thread, so that records never interleave;
 * ends when MOUNTPOINT is unmounted. */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static int image_fd = -1;
static int log_fd = -1;
static off_t image_size;

static void put_le(uint8_t *out, uint64_t value, int size) {
  for (int i = 0; i < size; i++) out[i] = (uint8_t)(value >> (8 * i));
}

/* Appends one record; a log that cannot be written ends the daemon, since
 * a test built on a log with a hole would prove nothing. */
static void log_record(uint32_t kind, uint32_t flags, uint64_t offset, uint64_t size,
                       const void *data, size_t data_size) {
  uint8_t header[24];
  put_le(header, kind, 4);
  put_le(header + 4, flags, 4);
  put_le(header + 8, offset, 8);
  put_le(header + 16, size, 8);
  struct iovec parts[2] = {{header, sizeof header}, {(void *)data, data_size}};
  size_t left = sizeof header + data_size;
  int first = 0;
  while (left > 0) {
    ssize_t n = writev(log_fd, parts + first, 2 - first);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      perror("blocklog: writing the log");
      abort();
    }
    left -= (size_t)n;
    while (first < 2 && (size_t)n >= parts[first].iov_len) {
      n -= (ssize_t)parts[first].iov_len;
      first++;
    }
    if (first < 2) {
      parts[first].iov_base = (uint8_t *)parts[first].iov_base + n;
      parts[first].iov_len -= (size_t)n;
    }
  }
}

static int is_disk(const char *path) { return strcmp(path, "/disk") == 0; }
static int is_mark(const char *path) { return strcmp(path, "/mark") == 0; }

static void *on_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  (void)conn;
  /* The image's size never changes and nothing else writes it. */
  cfg->attr_timeout = 3600;
  cfg->entry_timeout = 3600;
  return NULL;
}

static int on_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (is_disk(path)) {
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = image_size;
    st->st_blksize = 4096;
  } else if (is_mark(path)) {
    st->st_mode = S_IFREG | 0200;
    st->st_nlink = 1;
  } else {
    return -ENOENT;
  }
  return 0;
}

static int on_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  fill(buf, "disk", NULL, 0, 0);
  fill(buf, "mark", NULL, 0, 0);
  return 0;
}

static int on_open(const char *path, struct fuse_file_info *fi) {
  if (is_mark(path)) {
    /* Every marker reaches the daemon as its own write. */
    fi->direct_io = 1;
    return 0;
  }
  return is_disk(path) ? 0 : -ENOENT;
}

static int on_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
  (void)fi;
  if (is_mark(path)) return 0;
  return is_disk(path) && size == image_size ? 0 : -EPERM;
}

static int on_read(const char *path, char *buf, size_t size, off_t offset,
                   struct fuse_file_info *fi) {
  (void)fi;
  if (!is_disk(path)) return -EBADF;
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(image_fd, buf + done, size - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    done += (size_t)n;
  }
  return (int)done;
}

static int on_write(const char *path, const char *buf, size_t size, off_t offset,
                    struct fuse_file_info *fi) {
  (void)fi;
  if (is_mark(path)) {
    log_record('M', 0, 0, size, buf, size);
    return (int)size;
  }
  if (!is_disk(path)) return -EBADF;
  if (offset < 0 || offset + (off_t)size > image_size) return -ENOSPC;
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(image_fd, buf + done, size - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? -errno : -EIO;
    done += (size_t)n;
  }
  log_record('W', 0, (uint64_t)offset, size, buf, size);
  return (int)size;
}

static int on_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
  (void)fi;
  if (is_disk(path)) log_record('F', datasync ? 1 : 0, 0, 0, NULL, 0);
  return 0;
}

/* A discard or a zeroed range: both read back as zeroes afterwards (loop
 * turns discards into punched holes). */
static int on_fallocate(const char *path, int mode, off_t offset, off_t size,
                        struct fuse_file_info *fi) {
  (void)fi;
  if (!is_disk(path)) return -EBADF;
  if (!(mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE))) return 0;
  if (offset < 0 || offset + size > image_size) return -EINVAL;
  if (fallocate(image_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, size) != 0)
    return -errno;
  log_record('Z', 0, (uint64_t)offset, (uint64_t)size, NULL, 0);
  return 0;
}

static int on_flush(const char *path, struct fuse_file_info *fi) {
  (void)path;
  (void)fi;
  return 0;
}

static const struct fuse_operations operations = {
    .init = on_init,
    .getattr = on_getattr,
    .readdir = on_readdir,
    .open = on_open,
    .truncate = on_truncate,
    .read = on_read,
    .write = on_write,
    .fsync = on_fsync,
    .fallocate = on_fallocate,
    .flush = on_flush,
};

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: blocklog IMAGE LOG MOUNTPOINT\n");
    return 2;
  }
  image_fd = open(argv[1], O_RDWR | O_CLOEXEC);
  log_fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  struct stat st;
  if (image_fd < 0 || log_fd < 0 || fstat(image_fd, &st) != 0) {
    perror("blocklog");
    return 1;
  }
  image_size = st.st_size;
  char *fuse_argv[] = {argv[0], "-f", "-s", "-o", "fsname=blocklog", argv[3], NULL};
  return fuse_main(6, fuse_argv, &operations, NULL);
}
