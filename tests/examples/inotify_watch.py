"""Waits for one change of a file that systemd's PathChanged= would see.

Usage: inotify_watch.py PATH SECONDS

Watches PATH itself for the events a path unit's PathChanged= watches on
its file (attributes such as the time stamps, a close after writing, the
file moved or deleted), prints "ready" once the watch stands, then the
names of the first events that come, one line, and exits 0; exits 1 when
none comes within SECONDS.
"""
import ctypes
import os
import select
import struct
import sys

EVENTS = {
    0x00000004: "IN_ATTRIB",
    0x00000008: "IN_CLOSE_WRITE",
    0x00000400: "IN_DELETE_SELF",
    0x00000800: "IN_MOVE_SELF",
}


def main():
    path, seconds = sys.argv[1], float(sys.argv[2])
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    if fd < 0:
        sys.exit("inotify_init1: " + os.strerror(ctypes.get_errno()))
    mask = 0
    for bit in EVENTS:
        mask |= bit
    if libc.inotify_add_watch(fd, os.fsencode(path), mask) < 0:
        sys.exit("inotify_add_watch %s: %s" % (path, os.strerror(ctypes.get_errno())))
    print("ready", flush=True)
    ready, _, _ = select.select([fd], [], [], seconds)
    if not ready:
        print("no event", flush=True)
        sys.exit(1)
    data = os.read(fd, 4096)
    names = []
    offset = 0
    while offset + 16 <= len(data):
        _, event, _, size = struct.unpack_from("iIII", data, offset)
        names += [name for bit, name in EVENTS.items() if event & bit]
        offset += 16 + size
    print(" ".join(sorted(set(names))), flush=True)


if __name__ == "__main__":
    main()
