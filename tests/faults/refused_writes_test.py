#!/usr/bin/env python3
"""NOTA on real file systems that run out of room or refuse writes.

  - a tmpfs with two pages left besides the serials' state: a message of
    exactly 8192 bytes fits ("Done.", the file whole), one of 8193 does
    not ("ERROR writing to 2.msg!", exit status 5, nothing left but the
    state, the two pages free again);
  - a tmpfs without free inodes: "ERROR: Can't create 2.msg!", exit 4;
  - a tmpfs remounted read-only: a message run gets "Can't create" (exit
    4) and a setup run of a program on it "Can't open" (exit 1), both
    leaving every file as it was;
  - the netmail directory removed while the text is still being read: the
    error names the message (exit 5) and no file is left anywhere.

(File systems without renameat2 or hard links, FAT through fusefat among
them, are the filesystems suite's.)

The mounts need root: under CI (environment CI set) a missing right is a
failure; elsewhere those cases are skipped with a message. Everything
mounted is unmounted again, also when a check fails or the run is stopped.

Usage: refused_writes_test.py NOTA TRAILER_TOOL
Exit status 0 when every check passed, 1 otherwise, 77 when every case
was skipped."""

import os
import shutil
import signal
import subprocess
import sys
import time

# The shared module sits beside the scripts; no cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as fl  # noqa: E402

ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
       "LC_ALL": "C"}
ARGS = ["PC", "Sysop", "Bob Receiver", "2:5020/200", "Room to the byte"]
PAGE = 4096

mounted = []


def mount_tmpfs(path, options):
    os.makedirs(path, exist_ok=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs",
                           path], capture_output=True, text=True)
    if done.returncode != 0:
        return done.stderr.strip() or f"mount exited with {done.returncode}"
    mounted.append(path)
    return None


def unmount(path):
    if path in mounted:
        if subprocess.run(["umount", path]).returncode != 0:
            subprocess.run(["umount", "-l", path])
        mounted.remove(path)


def unmount_all():
    for path in reversed(list(mounted)):
        unmount(path)


def run(program, args, text):
    return subprocess.run([program] + args, input=text, capture_output=True,
                          env=ENV, timeout=30)


def text_of(size):
    """`size` bytes of lines, none of them empty."""
    line = b"x" * 63 + b"\n"
    return (line * (size // 64 + 1))[:size]


def everything_in(directory):
    found = []
    for base, dirs, files in os.walk(directory):
        found += [os.path.relpath(os.path.join(base, n), directory)
                  for n in dirs + files]
    return sorted(found)


def room_to_the_byte(work, nota, tool):
    mnt = os.path.join(work, "small")
    probe = os.path.join(work, "probe")
    os.makedirs(probe)
    # The size of a message with an empty text, from a run elsewhere.
    program = fl.make_program(tool, nota, os.path.join(work, "bin-probe"),
                              probe, "")
    run(program, ARGS, b"")
    empty = os.path.getsize(os.path.join(probe, "2.msg"))
    program = fl.make_program(tool, nota, os.path.join(work, "bin-small"),
                              mnt, "")
    for edition in ("nota", "nota-dos"):
        for extra, want in ((0, "fits"), (1, "does not fit")):
            name = (f"{edition}: a message of {2 * PAGE + extra} bytes in "
                    f"the {2 * PAGE} bytes a tmpfs has left {want}")
            problems = []
            # A page more for the serials' state that a run before left.
            error = mount_tmpfs(mnt, f"size={3 * PAGE},mode=0755")
            if error:
                fl.report(name, [f"mount: {error}"])
                continue
            try:
                with open(os.path.join(mnt, fl.SERIAL_STATE), "wb") as f:
                    f.write(b"00000000\n")
                text = text_of(2 * PAGE + extra - empty)
                done = run(os.path.join(os.path.dirname(program), edition),
                           ARGS, text)
                left = [n for n in everything_in(mnt)
                        if not fl.SERIAL_NAME.match(n)]
                if extra == 0:
                    if done.returncode != 0 or done.stdout != b"Done.\n":
                        problems.append(f"{done.returncode} {done.stdout!r}")
                    if left != [fl.SERIAL_STATE, "2.msg"]:
                        problems.append(f"files left: {left}")
                    elif os.path.getsize(os.path.join(mnt, "2.msg")) != 2 * PAGE:
                        problems.append("2.msg is not 8192 bytes")
                    else:
                        data = fl.read(os.path.join(mnt, "2.msg"))
                        if not data.endswith(fl.expected_text(text) + b"\0"):
                            problems.append("2.msg does not end in the text "
                                            "and its NUL")
                else:
                    want_out = b"ERROR writing to 2.msg!\nMaybe disk full.\n"
                    if done.returncode != 5 or done.stdout != want_out:
                        problems.append(f"{done.returncode} {done.stdout!r}")
                    if left != [fl.SERIAL_STATE]:
                        problems.append(f"files left: {left}")
                    free = os.statvfs(mnt)
                    if free.f_bfree * free.f_frsize != 2 * PAGE:
                        problems.append("the space of the failed write was "
                                        "not given back")
                if done.stderr:
                    problems.append(f"standard error: {done.stderr!r}")
            finally:
                unmount(mnt)
            fl.report(name, problems)


def no_inodes(work, nota, tool):
    mnt = os.path.join(work, "inodes")
    program = fl.make_program(tool, nota, os.path.join(work, "bin-inodes"),
                              mnt, "")
    name = "a tmpfs without free inodes: Can't create, exit status 4"
    error = mount_tmpfs(mnt, "size=1m,nr_inodes=8,mode=0755")
    if error:
        fl.report(name, [f"mount: {error}"])
        return
    problems = []
    try:
        filled = 0
        while True:
            try:
                open(os.path.join(mnt, f"fill{filled}"), "wb").close()
                filled += 1
            except OSError:
                break
        before = everything_in(mnt)
        for edition in ("nota", "nota-dos"):
            done = run(os.path.join(os.path.dirname(program), edition), ARGS,
                       b"Hello\n")
            if done.returncode != 4 or \
                    done.stdout != b"ERROR: Can't create 2.msg!\n" or done.stderr:
                problems.append(f"{edition}: {done.returncode} "
                                f"{done.stdout!r} {done.stderr!r}")
        if everything_in(mnt) != before:
            problems.append(f"files changed: {everything_in(mnt)}")
    finally:
        unmount(mnt)
    fl.report(name, problems)


def read_only(work, nota, tool):
    mnt = os.path.join(work, "ro")
    name = "a tmpfs remounted read-only: Can't create, exit status 4"
    error = mount_tmpfs(mnt, "size=4m,mode=0755")
    if error:
        fl.report(name, [f"mount: {error}"])
        return
    problems = []
    try:
        netmail = os.path.join(mnt, "netmail")
        os.makedirs(netmail)
        with open(os.path.join(netmail, "1.msg"), "wb") as f:
            f.write(bytes(191))
        stale = os.path.join(netmail, fl.STALE_TEMPORARY)
        with open(stale, "wb") as f:
            f.write(b"left by a killed run")
        fl.age(stale, fl.STALE_AGE)
        program = fl.make_program(tool, nota, os.path.join(mnt, "bin"),
                                  netmail, "")
        image = fl.read(program)
        before = everything_in(mnt)
        done = subprocess.run(["mount", "-o", "remount,ro", mnt],
                              capture_output=True, text=True)
        if done.returncode != 0:
            fl.report(name, [f"remount: {done.stderr.strip()}"])
            return
        for edition in ("nota", "nota-dos"):
            done = run(os.path.join(mnt, "bin", edition), ARGS, b"Hello\n")
            if done.returncode != 4 or \
                    done.stdout != b"ERROR: Can't create 2.msg!\n" or done.stderr:
                problems.append(f"{edition}: {done.returncode} "
                                f"{done.stdout!r} {done.stderr!r}")
        fl.report(name, problems)

        problems = []
        name = "setup of a program on a read-only file system: Can't open, exit 1"
        done = run(os.path.join(mnt, "bin", "nota-dos"), ["/setup"],
                   f"{netmail}\n2:5020/100.9\nnul\n".encode())
        want = f"Can't open {program}!\n".encode()
        if done.returncode != 1 or not done.stdout.endswith(want) or done.stderr:
            problems.append(f"{done.returncode} {done.stdout[-100:]!r} "
                            f"{done.stderr!r}")
        if fl.read(program) != image:
            problems.append("the program file changed")
        if everything_in(mnt) != before:
            problems.append(f"files changed: {everything_in(mnt)}")
    finally:
        unmount(mnt)
    fl.report(name, problems)


def directory_removed(work, nota, tool):
    """Not a mount: runs anywhere."""
    name = ("the netmail directory removed while the text is read: the error "
            "names the message, nothing is left")
    for edition in ("nota", "nota-dos"):
        problems = []
        base = os.path.join(work, f"removed-{edition}")
        netmail = os.path.join(base, "netmail")
        os.makedirs(netmail)
        with open(os.path.join(netmail, "1.msg"), "wb") as f:
            f.write(bytes(191))
        program = fl.make_program(tool, nota, os.path.join(base, "bin"),
                                  netmail, "")
        child = subprocess.Popen(
            [os.path.join(os.path.dirname(program), edition)] + ARGS,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=ENV, cwd=base)
        child.stdin.write(b"The first half of the text,\n")
        child.stdin.flush()
        deadline = time.monotonic() + 10
        while not any(fl.TEMPORARY.match(n) for n in os.listdir(netmail)):
            if time.monotonic() > deadline or child.poll() is not None:
                problems.append("no temporary file appeared")
                break
            time.sleep(0.002)
        # The run may still be making its serial's state names there.
        for _ in range(1000):
            try:
                shutil.rmtree(netmail)
                break
            except OSError:
                time.sleep(0.002)
        try:
            child.stdin.write(b"and the second, after the directory went.\n")
            child.stdin.close()
        except BrokenPipeError:
            pass
        child.stdin = None
        out, err = child.communicate(timeout=30)
        want = b"ERROR writing to 2.msg!\nMaybe disk full.\n"
        if child.returncode != 5 or out != want or err:
            problems.append(f"{edition}: {child.returncode} {out!r} {err!r}")
        left = [n for n in everything_in(base) if not n.startswith("bin")]
        if left:
            problems.append(f"{edition}: files left: {left}")
        fl.report(f"{edition}: {name}", problems)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    nota, tool = (os.path.abspath(p) for p in sys.argv[1:3])
    work = fl.work_root("nota-fs-")

    def stop(signum, frame):
        raise SystemExit(128 + signum)

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, stop)
    skipped = False
    try:
        directory_removed(work, nota, tool)
        probe = os.path.join(work, "probe-mount")
        error = "not root" if os.geteuid() != 0 else mount_tmpfs(probe, "size=4k")
        unmount(probe)
        if error:
            if fl.under_ci():
                fl.report("mount a tmpfs", [f"can't mount under CI: {error}"])
            else:
                print(f"skip: the file system cases need mounts ({error})")
                skipped = True
        else:
            room_to_the_byte(work, nota, tool)
            no_inodes(work, nota, tool)
            read_only(work, nota, tool)
    finally:
        unmount_all()
        shutil.rmtree(work, ignore_errors=True)
    fl.summary("file systems", " (mounts skipped)" if skipped else "")
    if fl.results["failed"]:
        return 1
    return fl.SKIP if skipped and fl.results["passed"] == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
