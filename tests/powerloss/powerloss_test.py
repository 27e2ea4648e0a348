#!/usr/bin/env python3
"""What a power cut can leave of NOTA's messages on ext4 and xfs.

Each file system lives in an image behind a loop device whose backing file
is served by blocklog (blocklog.c, built here), a FUSE file system that logs
every block write and every flush in the order the kernel sent them. While
the file system is mounted, runs of both editions, with short and long
texts, one at a time and up to eight at once, each with a subject of its
own, write into its netmail directory; when a run has printed "Done." and
ended, a marker goes into the log.

After the unmount, crash images are built from the log: a random flush
point (or the moment of the mount), every write before it, and all, none
or a random part of the writes after it up to the next flush, since a disk
may have written any of those, in any order, when the power went. Each
image is mounted on a loop device of its own, which replays the journal (or
xfs's log) as after a real power cut. Then:
  - every N.msg there is complete: exactly the bytes of one run's message,
    the header, control lines, text and NUL (only the date and the MSGID
    serial may differ from a reference run's), and no run's message is
    there twice;
  - every run that printed "Done." before the next flush is there: its
    fsyncs were answered before it printed, so their flushes were logged
    before the marker, and no flush came between the crash point and it;
  - nothing else is there but temporary files (.nota-*.tmp) and
    .nota-serial;
  - the file system checker (e2fsck -fn, xfs_repair -n) finds it clean after
    the replay, which shows the log was replayed faithfully;
  - no serial repeats: the runs' clock (preloaded) shows one second for
    every four runs, so runs count on past it, and after the crash three
    more runs come with a clock that went back, to the first runs' second
    and an hour before it; the messages there and theirs all have serials
    of their own.

A control proves the check can fail: a short series of runs, half of them
under strace, which answers their every fsync and fdatasync with 0 without
making the call. The other half's fsyncs make the file system commit what
the first half did, so that their names can be on the disk without their
data. The control's crash points are those while the runs went on, after a
run without fsync printed "Done."; every one of them must show a
violation.

Setup too: on each file system once more, while such runs go on, setup
and nota-settings --set store new settings, one after the other, into a
program in the same file system (ProgramFileReplay). In every crash image
after the program was in place, the program file is whole (its bytes with
the trailer of one store or of none) and executable as before, nota-dos is
still the link to it, and the settings are those of the last store that
ended before the crash point or of the one under way. Its control, on xfs,
runs the stores under strace with every fsync a no-op, as a build without
the setup copy's flushes: some of its images must show the program lost or
torn.

The suite keeps its mounts in a mount namespace of its own, on a tmpfs of
its own, and undoes them, its loop devices and blocklog on every way out
that a process can see (not SIGKILL).

Usage: powerloss_test.py NOTA TRAILER_TOOL [FIXED_CLOCK]
nota-settings is taken from beside NOTA; FIXED_CLOCK is the build's
preloaded clock (default: tests/ beside NOTA).
Needs root (loop devices, mounts), /dev/fuse, a C compiler with libfuse3's
headers, strace, mkfs.ext4 and mkfs.xfs: elsewhere it skips (exit 77),
under CI (environment CI set) it fails.
Environment: NOTA_POWERLOSS_RUNS (runs per file system, default 120),
NOTA_POWERLOSS_TRIALS (crash images per file system, 300),
NOTA_POWERLOSS_CONTROL_RUNS (30), NOTA_POWERLOSS_CONTROL_TRIALS (40),
NOTA_POWERLOSS_PROGRAM_RUNS (runs beside the stores, 120),
NOTA_POWERLOSS_PROGRAM_TRIALS (their crash images, 100),
NOTA_POWERLOSS_RANDOM (default: random, printed first).
Exit status 0 when every check passed, 1 otherwise."""

import concurrent.futures
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "faults"))
import faultlib as fl  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
       "LC_ALL": "C"}

RECORD = struct.Struct("<IIQQ")
WRITE, ZEROES, FLUSH, MARK = (ord(c) for c in "WZFM")

FILE_SYSTEMS = {
    # name: mkfs command (the image's path follows), image size, mount
    # options, checker command (the image's path follows)
    "ext4": (["mkfs.ext4", "-q", "-F", "-b", "4096",
              "-E", "lazy_itable_init=0,lazy_journal_init=0,nodiscard"],
             128 << 20, [], ["e2fsck", "-f", "-n"]),
    # Copies of one xfs share its UUID; the checks mount several at once.
    "xfs": (["mkfs.xfs", "-q", "-f", "-K"], 320 << 20, ["-o", "nouuid"],
            ["xfs_repair", "-n", "-f"]),
}

# Setup beside the runs: each file system, and a control on xfs whose
# stores make no flush. (ext4 writes a file's data before the commit of a
# rename that replaces another, flush or not, so a control there can't
# fail.)
PROGRAM_FILE_CASES = [("ext4", False), ("xfs", False), ("xfs", True)]

SUBJECT = re.compile(rb"power run (\d+)\Z")
# The serials' state: its lock file and the name that holds the highest.
SERIAL_STATE = re.compile(r"\.nota-serial(\.[0-9A-F]{8})?\Z")
DATE = re.compile(rb"\d\d [A-Z][a-z][a-z] \d\d  \d\d:\d\d:\d\d\0\Z")


def run_text(run):
    return fl.random_text(run, [0, 1, 100, 1000, 4096, 5000, 16384, 16385,
                                 65536, 200000])


def unsynced(run):
    """Whether the control makes run `run`'s fsyncs no-ops: two runs in
    four, one of each edition."""
    return run // 2 % 2 == 0


def run_command(program_dir, run):
    edition = ("nota", "nota-dos")[run % 2]
    return [os.path.join(program_dir, edition), "PK", "Kestro", "Mira Holst",
            "1:2/3", f"power run {run}"]


def masked(data):
    """The message with its date field and MSGID serial blanked, or None
    where it has no MSGID line or no well-formed date."""
    match = fl.MSGID.search(data, fl.HEADER_SIZE)
    date = data[fl.DATE_OFFSET:fl.DATE_OFFSET + fl.DATE_SIZE]
    if match is None or not DATE.match(date):
        return None
    data = bytearray(data)
    data[fl.DATE_OFFSET:fl.DATE_OFFSET + fl.DATE_SIZE] = b"D" * fl.DATE_SIZE
    data[match.start(1):match.end(1)] = b"S" * 8
    return bytes(data)


# --- serials -------------------------------------------------------------------

# The moment the runs' clock starts from, and how many runs share a second.
SERIAL_BASE = 1710000000
RUNS_PER_SECOND = 4
# The clocks of the runs after a crash: back at the first runs' second,
# and an hour before it.
CLOCKS_AFTER = (SERIAL_BASE, SERIAL_BASE, SERIAL_BASE - 3600)


def clock_env(clock_library, moment):
    """The environment of a run whose clock shows `moment` (the system's
    clock without `clock_library`)."""
    if clock_library is None:
        return ENV
    return dict(ENV, LD_PRELOAD=clock_library, NOTA_FIXED_CLOCK=str(moment))


def run_clock(run):
    return SERIAL_BASE + run // RUNS_PER_SECOND


def runs_after_cut(program, netmail, clock_library):
    """Three runs into a crash image's `netmail`, both editions, with the
    clocks of CLOCKS_AFTER; their new messages (name: bytes) and the
    outcomes that were not "Done."."""
    before = set(os.listdir(netmail))
    failed = []
    for run, moment in enumerate(CLOCKS_AFTER):
        edition = ("nota", "nota-dos")[run % 2]
        done = subprocess.run(
            [os.path.join(os.path.dirname(program), edition), "PK", "Kestro",
             "Mira Holst", "1:2/3", f"after the cut {run}"],
            input=b"", capture_output=True, timeout=120,
            env=clock_env(clock_library, moment))
        if done.returncode != 0 or done.stdout != b"Done.\n":
            failed.append(f"run {run} after the crash: status "
                          f"{done.returncode}, {done.stdout + done.stderr!r}")
    new = {}
    for name in set(os.listdir(netmail)) - before:
        if fl.MESSAGE.search(name):
            new[name] = fl.read(os.path.join(netmail, name))
    return new, failed


def serial_problems(files, after, failed):
    """Serials that messages of the crash image (`files`) and of the runs
    after it (`after`) share."""
    problems = [Problem("serials twice", 1, line) for line in failed]
    owners = {}
    for where, messages in (("", files), ("after the crash ", after)):
        for name in sorted(messages):
            if not fl.MESSAGE.search(name):
                continue
            match = fl.MSGID.search(messages[name], fl.HEADER_SIZE)
            if match is None:
                continue
            owners.setdefault(match.group(1), []).append(where + name)
    for serial, names in sorted(owners.items()):
        if len(names) > 1:
            problems.append(Problem("serials twice", 1,
                                    f"{' and '.join(names)} share the serial "
                                    f"{serial.decode()}"))
    return problems


# --- clean-up on every way out -----------------------------------------------

class Cleanup:
    """What must be undone, last first: mounts, loop devices, the daemon,
    the work directory. Each step is tried on its own."""

    def __init__(self):
        self.lock = threading.Lock()
        self.steps = []

    def push(self, description, undo):
        with self.lock:
            self.steps.append((description, undo))
            return len(self.steps) - 1

    def done(self, index):
        """The step at `index` was undone on the normal path."""
        with self.lock:
            self.steps[index] = None

    def run(self):
        with self.lock:
            steps, self.steps = self.steps, []
        for step in reversed(steps):
            if step is None:
                continue
            description, undo = step
            try:
                undo()
            except Exception as error:  # noqa: BLE001 - report and go on
                print(f"clean-up: {description}: {error}", file=sys.stderr)


CLEANUP = Cleanup()
STOP = threading.Event()
LOSETUP = threading.Lock()


# The tools that mount, attach and check run in sessions of their own, so
# that an interrupt from the terminal reaches only this script, which then
# undoes what they did, rather than killing one of them halfway.
def quiet(*command):
    return subprocess.run(command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL,
                          start_new_session=True).returncode == 0


def run_checked(*command):
    done = subprocess.run(command, capture_output=True, text=True,
                          start_new_session=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: {done.stderr.strip()}")
    return done.stdout


def unmount(directory):
    if not quiet("umount", directory):
        quiet("umount", "-l", directory)


def unmount_checked(directory):
    """Runs an unmount command, waiting out a moment of "busy": a child
    started by another thread may hold a copy of a descriptor that was open
    there (between its fork and its exec)."""
    for _ in range(200):
        done = subprocess.run(["umount", directory], capture_output=True,
                              text=True, start_new_session=True)
        if done.returncode == 0:
            return
        if "busy" not in done.stderr:
            break
        time.sleep(0.01)
    raise RuntimeError(f"umount {directory}: {done.stderr.strip()}")


def mount(source, directory, *options):
    run_checked("mount", *options, source, directory)
    return CLEANUP.push(f"unmount {directory}", lambda: unmount(directory))


def attach_loop(path):
    """A loop device for `path`, with direct I/O off. On or off, a loop
    device passes each flush on as an fsync of its file; off, it writes the
    file with plain buffered writes, which FUSE (without its write-back
    cache) sends on at once and which end only once blocklog answered."""
    with LOSETUP:
        device = run_checked("losetup", "--direct-io=off", "-f", "--show",
                             path).strip()
    return device, CLEANUP.push(f"detach {device}",
                                lambda: quiet("losetup", "-d", device))


STOPPING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def detach_loops_under(directory):
    """Detaches every loop device whose backing file lies in `directory`:
    one attached by a losetup that was stopped before it said which."""
    listing = subprocess.run(["losetup", "--list", "--noheadings", "--raw",
                              "--output", "NAME,BACK-FILE"],
                             capture_output=True, text=True).stdout
    for line in listing.splitlines():
        device, _, backing = line.partition(" ")
        if backing.startswith(directory + "/"):
            quiet("losetup", "-d", device)


def own_mount_namespace():
    """Moves this process into a mount namespace of its own, where its
    mounts stay: one that another program makes (ip netns exec, unshare)
    while an image is mounted would hold a copy of that mount, and the file
    system would stay mounted, unwritten, after it was unmounted here.
    Where / is no mount point, a private bind mount of it becomes the
    root (fl.own_private_mounts)."""
    fl.own_private_mounts()


class Stopped(Exception):
    pass


def stop_on_signals():
    """A stopping signal ends the suite through its clean-up; the workers
    stop after the image they are checking."""
    def stop(signum, frame):
        STOP.set()
        raise Stopped(f"stopped by {signal.Signals(signum).name}")
    for signum in STOPPING:
        signal.signal(signum, stop)


# --- recording -----------------------------------------------------------------

class Log:
    """A blocklog log: its records as (kind, flags, offset, size, position
    of the data in the log file), the indexes of its flushes and the
    markers' texts by index."""

    def __init__(self, path):
        self.path = path
        self.records = []
        self.flushes = []
        self.marks = {}
        with open(path, "rb") as f:
            data = f.read()
        position = 0
        while position < len(data):
            if position + RECORD.size > len(data):
                raise RuntimeError(f"{path}: cut short at {position}")
            kind, flags, offset, size = RECORD.unpack_from(data, position)
            position += RECORD.size
            index = len(self.records)
            self.records.append((kind, flags, offset, size, position))
            if kind in (WRITE, MARK):
                if kind == MARK:
                    self.marks[index] = data[position:position + size].decode()
                position += size
            elif kind == FLUSH:
                self.flushes.append(index)
            elif kind != ZEROES:
                raise RuntimeError(f"{path}: unknown record {kind}")
        self.writes = sum(1 for r in self.records if r[0] in (WRITE, ZEROES))
        self.size = len(data)


def build_blocklog(work):
    out = os.path.join(work, "blocklog")
    flags = run_checked("pkg-config", "--cflags", "--libs", "fuse3").split()
    run_checked("cc", "-O2", "-Wall", "-Wextra", "-o", out,
                os.path.join(HERE, "blocklog.c"), *flags)
    return out


def make_image(fs, path):
    """A fresh file system with an empty netmail directory, its zeroes
    left as holes so that copies are cheap."""
    mkfs, size, options, _ = FILE_SYSTEMS[fs]
    with open(path, "wb") as f:
        f.truncate(size)
    run_checked(*mkfs, path)
    directory = path + ".mnt"
    os.makedirs(directory)
    device, detach = attach_loop(path)
    unmount_step = mount(device, directory, "-t", fs, *options)
    os.mkdir(os.path.join(directory, "netmail"))
    unmount_checked(directory)
    CLEANUP.done(unmount_step)
    run_checked("losetup", "-d", device)
    CLEANUP.done(detach)
    os.rmdir(directory)
    run_checked("fallocate", "--dig-holes", path)


def record(fs, blocklog, nota, trailer_tool, root, runs, rng, control,
           clock_library=None, beside=None):
    """Mounts a fresh `fs` through blocklog and makes `runs` runs into it,
    some at once; with `control`, those of `unsynced` under strace making
    every fsync a no-op. `beside` (a ProgramFileReplay), if given, works in
    the same file system while the runs go on.
    Returns the baseline image, the log, the runs' outcomes (run: status,
    output), the number of calls strace made no-ops and the netmail
    directory's files as the runs left them (name: bytes)."""
    os.makedirs(root)
    image = os.path.join(root, "image")
    make_image(fs, image)
    baseline = os.path.join(root, "baseline")
    run_checked("cp", "--sparse=always", image, baseline)
    served = os.path.join(root, "served")
    mounted = os.path.join(root, "mnt")
    os.makedirs(served)
    os.makedirs(mounted)
    log_path = os.path.join(root, "log")
    with open(os.path.join(root, "blocklog.err"), "wb") as errors:
        daemon = subprocess.Popen([blocklog, image, log_path, served],
                                  stdout=subprocess.DEVNULL, stderr=errors,
                                  start_new_session=True)

    def stop_daemon():
        quiet("fusermount3", "-u", "-z", served)
        try:
            daemon.wait(timeout=10)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()
    daemon_step = CLEANUP.push(f"stop blocklog on {served}", stop_daemon)
    deadline = time.monotonic() + 10
    while not os.path.ismount(served):
        if daemon.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("blocklog did not start: " +
                               fl.read(os.path.join(root, "blocklog.err")).decode())
        time.sleep(0.01)

    device, detach = attach_loop(os.path.join(served, "disk"))
    unmount_step = mount(device, mounted, "-t", fs, *FILE_SYSTEMS[fs][2])
    netmail = os.path.join(mounted, "netmail")
    program = fl.make_program(trailer_tool, nota, os.path.join(root, "bin"),
                              netmail, "")
    marks = os.open(os.path.join(served, "mark"), os.O_WRONLY)
    outcomes = {}
    injected = [0]
    lock = threading.Lock()

    def one(run):
        command = run_command(os.path.dirname(program), run)
        trace = os.path.join(root, f"strace-{run}")
        traced = control and unsynced(run)
        if traced:
            command = ["strace", "-f", "-qq", "-o", trace,
                       "-e", "trace=fsync,fdatasync",
                       "-e", "inject=fsync,fdatasync:retval=0", "--"] + command
        done = subprocess.run(command, input=run_text(run),
                              capture_output=True, timeout=120,
                              env=clock_env(clock_library, run_clock(run)))
        if done.returncode == 0 and done.stdout == b"Done.\n":
            os.write(marks, f"done {run}".encode())
        if traced:
            with open(trace, "rb") as f:
                count = f.read().count(b"(INJECTED)")
            os.remove(trace)
        with lock:
            outcomes[run] = (done.returncode, done.stdout + done.stderr)
            if traced:
                injected[0] += count

    helper = None
    try:
        if beside is not None:
            beside.prepare(mounted, marks)
            helper = threading.Thread(target=beside.run)
            helper.start()
        run = 0
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            while run < runs and not STOP.is_set():
                batch = min(runs - run, rng.choice([1, 1, 1, 2, 3, 4, 8]))
                list(pool.map(one, range(run, run + batch)))
                run += batch
        if helper is not None:
            helper.join()
            helper = None
        os.write(marks, b"end of runs")
    finally:
        if helper is not None:
            helper.join()
        os.close(marks)
    final = {}
    for name in os.listdir(netmail):
        final[name] = fl.read(os.path.join(netmail, name))
    unmount_checked(mounted)
    CLEANUP.done(unmount_step)
    run_checked("losetup", "-d", device)
    CLEANUP.done(detach)
    # A detached loop device lets go of its file only when its last opener
    # (any program looking at loop devices) closes it; blocklog ends, its
    # log complete, once nothing has the file open.
    run_checked("fusermount3", "-u", "-z", served)
    try:
        status = daemon.wait(timeout=120)
    except subprocess.TimeoutExpired:
        raise RuntimeError("blocklog still serves the image 120 s after the "
                           "loop device was detached")
    CLEANUP.done(daemon_step)
    if status != 0:
        raise RuntimeError("blocklog failed: " +
                           fl.read(os.path.join(root, "blocklog.err")).decode())
    os.remove(image)
    return baseline, Log(log_path), outcomes, injected[0], final


def make_references(nota, trailer_tool, root, runs):
    """Each run's message, written once into a plain directory."""
    netmail = os.path.join(root, "netmail")
    os.makedirs(netmail)
    program = fl.make_program(trailer_tool, nota, os.path.join(root, "bin"),
                              netmail, "")
    out = []
    for run in range(runs):
        done = subprocess.run(run_command(os.path.dirname(program), run),
                              input=run_text(run), capture_output=True, env=ENV)
        names = [n for n in os.listdir(netmail) if fl.MESSAGE.search(n)]
        if done.returncode != 0 or len(names) != 1:
            raise RuntimeError(f"reference run {run}: {done.returncode} "
                               f"{done.stdout!r} {names}")
        path = os.path.join(netmail, names[0])
        out.append(masked(fl.read(path)))
        os.remove(path)
        if out[-1] is None:
            raise RuntimeError(f"reference run {run}: no MSGID line or date")
    return out


# --- crash images --------------------------------------------------------------

class Problem:
    """One kind of violation in one netmail directory: `count` files or
    runs, and a line that names them."""
    KINDS = ("messages not complete", "runs missing", "messages twice",
             "foreign files", "serials twice", "program files not whole",
             "settings not stored", "images not mounting", "images damaged")
    # What the file systems may do wrong, or the replay, rather than nota.
    NOT_NOTAS = ("images not mounting", "images damaged")

    def __init__(self, kind, count, text):
        assert kind in self.KINDS
        self.kind, self.count, self.text = kind, count, text


def check_directory(references, files, required):
    """The problems of a netmail directory (files: name -> bytes), given
    the runs that must be there, and the number of complete messages."""
    problems = []
    found = {}
    for name in sorted(files):
        data = files[name]
        if SERIAL_STATE.match(name) or fl.TEMPORARY.match(name):
            continue
        if not fl.MESSAGE.search(name):
            problems.append(Problem("foreign files", 1,
                                    f"{name} is no file of nota's"))
            continue
        match = SUBJECT.match(data[72:144].split(b"\0", 1)[0])
        run = int(match.group(1)) if match else None
        if run is None or run >= len(references):
            problems.append(Problem("messages not complete", 1,
                                    f"{name} ({len(data)} bytes) is no run's "
                                    "message"))
        elif masked(data) != references[run]:
            problems.append(Problem("messages not complete", 1,
                                    f"{name} ({len(data)} bytes) is not run "
                                    f"{run}'s complete message "
                                    f"({len(references[run])} bytes)"))
        elif run in found:
            problems.append(Problem("messages twice", 1,
                                    f"{name} and {found[run]} both hold run "
                                    f"{run}'s message"))
        else:
            found[run] = name
    missing = sorted(set(required) - set(found))
    if missing:
        shown = ", ".join(str(r) for r in missing[:5])
        problems.append(Problem(
            "runs missing", len(missing),
            f"{len(missing)} runs printed \"Done.\" before the crash point "
            f"but their messages are missing (runs {shown}"
            f"{', ...' if len(missing) > 5 else ''})"))
    return problems, len(found)


def crash_points(log, control):
    """The crash points: (index of the flush or -1 for the mount, the index
    that ends the writes after it, the runs that printed "Done." before
    that end). Under the control, only those while the runs went on and
    after a run without fsync printed "Done."."""
    end_of_runs = next(i for i, text in log.marks.items() if text == "end of runs")
    done_at = sorted((i, int(text.split()[1])) for i, text in log.marks.items()
                     if text.startswith("done "))
    points = []
    starts = [-1] + log.flushes
    for k, start in enumerate(starts):
        end = starts[k + 1] if k + 1 < len(starts) else len(log.records)
        if control:
            if start > end_of_runs:
                break
            end = min(end, end_of_runs)
        required = [run for i, run in done_at if i < end]
        if control and not any(unsynced(run) for run in required):
            continue
        points.append((start, end, required))
    return points


def apply(log_fd, image_fd, record):
    kind, _, offset, size, position = record
    if kind == WRITE:
        data = os.pread(log_fd, size, position)
        os.pwrite(image_fd, data, offset)
    elif kind == ZEROES:
        zeroes = bytes(min(size, 1 << 20))
        done = 0
        while done < size:
            n = min(size - done, len(zeroes))
            os.pwrite(image_fd, zeroes[:n], offset + done)
            done += n


def check_images(fs, log, baseline, references, trials, rng, root, workers,
                 control, nota=None, trailer_tool=None, clock_library=None,
                 beside=None):
    """Builds `trials` crash images at random crash points and checks each.
    Returns a list of (trial description, problems), the number of distinct
    crash points tried, the messages found and the required runs checked.
    With `beside` (a ProgramFileReplay), its files are checked too, and it
    may narrow the crash points."""
    points = crash_points(log, control and beside is None)
    if beside is not None:
        points = beside.crash_points(log, points)
    if not points:
        return [], 0, 0, 0
    # Each worker advances an image of its own through the log, so it takes
    # its crash points in the log's order.
    plan = sorted((rng.randrange(len(points)), rng.randrange(1 << 30))
                  for _ in range(trials))
    share = [plan[w::workers] for w in range(workers)]
    results = []
    lock = threading.Lock()
    options = FILE_SYSTEMS[fs][2]
    fsck = FILE_SYSTEMS[fs][3]

    def worker(w):
        directory = os.path.join(root, f"worker-{w}")
        os.makedirs(directory)
        prefix = os.path.join(directory, "prefix")
        crash = os.path.join(directory, "crash")
        mounted = os.path.join(directory, "mnt")
        os.makedirs(mounted)
        # The runs after each crash, where the serials are checked.
        after = None if clock_library is None else fl.make_program(
            trailer_tool, nota, os.path.join(directory, "bin"),
            os.path.join(mounted, "netmail"), "")
        run_checked("cp", "--sparse=always", baseline, prefix)
        log_fd = os.open(log.path, os.O_RDONLY)
        prefix_fd = os.open(prefix, os.O_RDWR)
        applied = 0
        try:
            for point, trial_start in share[w]:
                if STOP.is_set():
                    return
                start, end, required = points[point]
                r = random.Random(trial_start)
                # Every write before the flush (the flush itself has no data).
                while applied < start:
                    apply(log_fd, prefix_fd, log.records[applied])
                    applied += 1
                later = [i for i in range(start + 1, end)
                         if log.records[i][0] in (WRITE, ZEROES)]
                how = r.choice(["all", "none", "part", "part"])
                if how == "part":
                    share_kept = r.random()
                    kept = [i for i in later if r.random() < share_kept]
                else:
                    kept = later if how == "all" else []
                run_checked("cp", "--sparse=always", prefix, crash)
                crash_fd = os.open(crash, os.O_RDWR)
                try:
                    for i in kept:
                        apply(log_fd, crash_fd, log.records[i])
                finally:
                    os.close(crash_fd)
                where = ("the mount" if start < 0 else
                         f"flush {log.flushes.index(start) + 1} of {len(log.flushes)}")
                description = (f"crash after {where} with {len(kept)} of the "
                               f"{len(later)} writes after it")
                problems, found = check_image(
                    fs, crash, mounted, options, fsck, references, required,
                    None if after is None else (after, clock_library),
                    None if beside is None else
                    lambda top, end=end: beside.check(top, log, end))
                # A loop device lets go of its file only after its last
                # opener; the next image is a new file.
                os.remove(crash)
                with lock:
                    results.append((point, description, problems, found,
                                    len(required)))
        except BaseException:
            STOP.set()
            raise
        finally:
            os.close(prefix_fd)
            os.close(log_fd)
            shutil.rmtree(directory, ignore_errors=True)

    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for future in [pool.submit(worker, w) for w in range(workers)]:
            future.result()
    if len(results) != trials:
        raise RuntimeError(f"{len(results)} of {trials} crash images checked")
    return ([(d, p) for _, d, p, _, _ in results],
            len({r[0] for r in results}), sum(r[3] for r in results),
            sum(r[4] for r in results))


def check_image(fs, image, mounted, options, fsck, references, required,
                after=None, inspect=None):
    device, detach = attach_loop(image)
    more = []
    try:
        try:
            unmount_step = mount(device, mounted, "-t", fs, *options)
        except RuntimeError as error:
            return [Problem("images not mounting", 1,
                            f"does not mount after the crash: {error}")], 0
        netmail = os.path.join(mounted, "netmail")
        files = {}
        for name in os.listdir(netmail):
            files[name] = fl.read(os.path.join(netmail, name))
        serials = []
        if after is not None:
            program, clock_library = after
            serials = serial_problems(
                files, *runs_after_cut(program, netmail, clock_library))
        if inspect is not None:
            more = inspect(mounted)
        unmount_checked(mounted)
        CLEANUP.done(unmount_step)
    finally:
        quiet("losetup", "-d", device)
        CLEANUP.done(detach)
    problems, found = check_directory(references, files, required)
    problems += serials + more
    done = subprocess.run(fsck + [image], capture_output=True, text=True,
                          start_new_session=True)
    if done.returncode != 0:
        lines = (done.stdout + done.stderr).strip().splitlines()
        problems.append(Problem("images damaged", 1,
                                f"{fsck[0]} finds the file system damaged: "
                                + " / ".join(lines[-3:])))
    return problems, found


# --- setup beside the runs ----------------------------------------------------

class ProgramFileReplay:
    """Setup and nota-settings --set, one after the other, on a program in
    the recorded file system (bin/nota, bin/nota-dos linked to it) while the
    message runs go on there. Store j gives the settings netmail (the
    netmail directory), semaphore /run/nota-power-j.now and origin 1:2/j:
    nota-settings --set for odd j, the dialog of nota-dos /setup for even j.
    With `unsynced`, each store runs under strace answering its every
    fsync and fdatasync with 0 without making the call, as a build without
    the setup copy's flushes would.

    After a crash, the program must be whole (the program's bytes with the
    trailer of one store, or of none), executable as before, still named by
    both names, and hold the settings of the last store that ended before
    the crash point or of one that was under way then."""

    STORES = 12
    KINDS = ("program files not whole", "settings not stored")

    def __init__(self, nota, trailer_tool, settings_tool, unsynced, rng, root):
        self.nota, self.trailer_tool = nota, trailer_tool
        self.settings_tool = settings_tool
        self.unsynced, self.rng, self.root = unsynced, rng, root
        self.outcomes = []  # (store, status, output)
        self.injected = 0

    def prepare(self, mounted, marks):
        """Puts the program in place for good before the first store."""
        self.marks = marks
        self.bin = os.path.join(mounted, "bin")
        self.netmail = os.path.join(mounted, "netmail")
        self.program = fl.make_program(self.trailer_tool, self.nota, self.bin,
                                       self.netmail, "")
        for path in (self.program, self.bin, mounted):
            fd = os.open(path, os.O_RDONLY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)
        original = fl.read(self.program)
        self.size = len(original)
        self.head = original[:-fl.TRAILER_SIZE]
        self.trailers = [original[-fl.TRAILER_SIZE:]]
        self.mode = os.stat(self.program).st_mode
        os.write(marks, b"program ready")

    def run(self):
        for j in range(1, self.STORES + 1):
            if STOP.is_set():
                return
            semaphore = f"/run/nota-power-{j}.now"
            if j % 2:
                command = [self.settings_tool, "--set", f"netmail={self.netmail}",
                           f"semaphore={semaphore}", f"origin=1:2/{j}",
                           self.program]
                answers = b""
            else:
                command = [os.path.join(self.bin, "nota-dos"), "/setup"]
                answers = f"{self.netmail}\n1:2/{j}\n{semaphore}\n".encode()
            trace = os.path.join(self.root, f"strace-store-{j}")
            if self.unsynced:
                command = ["strace", "-f", "-qq", "-o", trace,
                           "-e", "trace=fsync,fdatasync",
                           "-e", "inject=fsync,fdatasync:retval=0", "--"] + command
            os.write(self.marks, f"store {j}".encode())
            done = subprocess.run(command, input=answers, capture_output=True,
                                  env=ENV, timeout=120)
            self.outcomes.append((j, done.returncode, done.stdout + done.stderr))
            if self.unsynced:
                with open(trace, "rb") as f:
                    self.injected += f.read().count(b"(INJECTED)")
                os.remove(trace)
            if done.returncode != 0 or b"Can't" in done.stdout or done.stderr:
                return
            self.trailers.append(fl.trailer_after_setup(
                self.trailers[-1], self.netmail, semaphore, (1, 2, j, 0)))
            os.write(self.marks, f"stored {j}".encode())
            time.sleep(self.rng.uniform(0, 0.05))

    def recording_problems(self):
        problems = [f"store {j}: status {status}, output {out[-200:]!r}"
                    for j, status, out in self.outcomes
                    if status != 0 or b"Can't" in out]
        if len(self.trailers) < 3:
            problems.append(f"only {len(self.trailers) - 1} stores were made "
                            "while the runs went on")
        if self.unsynced and self.injected == 0:
            problems.append("strace made no fsync of a store a no-op")
        return problems

    @staticmethod
    def marked(log, word):
        """(index, store) of the marks "WORD j", in the log's order."""
        return sorted((i, int(text.split()[1])) for i, text in log.marks.items()
                      if text.split()[0] == word)

    def crash_points(self, log, points):
        """Those after the program was in place; under the control, only
        those after a store (without flushes) said it was done."""
        ready = next(i for i, text in log.marks.items() if text == "program ready")
        first_stored = min((i for i, _ in self.marked(log, "stored")),
                           default=len(log.records))
        return [(start, end, required) for start, end, required in points
                if start > ready and (not self.unsynced or end > first_stored)]

    def check(self, top, log, end):
        """The problems of the program's directory `top`/bin in a crash
        image whose writes end at record `end`."""
        stored = [j for i, j in self.marked(log, "stored") if i < end]
        started = [j for i, j in self.marked(log, "store") if i < end]
        lowest = stored[-1] if stored else 0
        highest = started[-1] if started else 0
        bin_dir = os.path.join(top, "bin")
        program = os.path.join(bin_dir, "nota")
        problems = []

        def whole(text):
            problems.append(Problem("program files not whole", 1, text))
        try:
            st = os.lstat(program)
            data = fl.read(program)
        except OSError as error:
            whole(f"bin/nota is gone: {error}")
            return problems
        if st.st_mode != self.mode:
            whole(f"bin/nota has mode {st.st_mode:o}, not {self.mode:o}")
        if len(data) != self.size or data[:-fl.TRAILER_SIZE] != self.head:
            whole(f"bin/nota ({len(data)} bytes) is not the program "
                  f"({self.size} bytes)")
        else:
            trailer = data[-fl.TRAILER_SIZE:]
            if trailer not in self.trailers:
                whole("bin/nota's trailer is that of no store")
            elif self.trailers.index(trailer) < lowest:
                problems.append(Problem(
                    "settings not stored", 1,
                    f"bin/nota holds the settings of store "
                    f"{self.trailers.index(trailer)}, but store {lowest} "
                    "had ended before the crash point"))
            elif self.trailers.index(trailer) > highest:
                whole(f"bin/nota holds the settings of store "
                      f"{self.trailers.index(trailer)}, which had not begun")
        dos = os.path.join(bin_dir, "nota-dos")
        if not os.path.islink(dos) or os.readlink(dos) != "nota":
            whole("bin/nota-dos is no longer the link to nota")
        others = [n for n in os.listdir(bin_dir)
                  if n not in ("nota", "nota-dos") and not fl.TEMPORARY.match(n)]
        if others:
            whole(f"bin holds files of no store: {others}")
        return problems


def test_program_file(report, fs, control, settings, work, blocklog,
                      references, rng):
    """Setup beside the message runs (ProgramFileReplay), then crash images.
    Without `control`, no image may show a violation; the control, whose
    stores make no flush, must show the program lost or torn in some."""
    nota, trailer_tool, settings_tool, runs, trials, workers = settings
    name = f"{fs} setup beside the runs" + (
        " control (setup without fsync)" if control else "")
    root = os.path.join(work, fs + "-program" + ("-control" if control else ""))
    replay = ProgramFileReplay(nota, trailer_tool, settings_tool, control,
                               rng, root)
    started = time.monotonic()
    baseline, log, outcomes, _, final = record(
        fs, blocklog, nota, trailer_tool, root, runs, rng, False, beside=replay)
    recorded = time.monotonic() - started
    if not check_recording(report, name, outcomes, log, final, references, runs):
        return
    problems = replay.recording_problems()
    if problems:
        report.fail(f"{name}: the stores", problems[:10])
        return
    started = time.monotonic()
    results, points, found, required = check_images(
        fs, log, baseline, references, trials, rng, root, workers, control,
        beside=replay)
    checked = time.monotonic() - started
    shutil.rmtree(root)
    if not results:
        report.fail(f"{name}: no crash point after the program was in place")
        return
    figures = (f"{len(results)} crash images at {points} crash points after "
               f"{len(replay.trailers) - 1} stores: {found} messages found "
               f"complete, {required} runs required (recorded in "
               f"{recorded:.1f} s, checked in {checked:.1f} s)")
    bad = [(d, ps) for d, ps in results if ps]
    if not control:
        if bad:
            report.fail(f"{name}: violations in {len(bad)} of {figures}",
                        [f"{d}: {'; '.join(p.text for p in ps[:3])}"
                         for d, ps in bad[:10]])
        else:
            report.ok(f"{name}: 0 violations in {figures}; each time the "
                      "program was whole, both names agreed and the "
                      "settings were those stored last")
        return
    lost = [(d, ps) for d, ps in bad if any(p.kind in replay.KINDS for p in ps)]
    other = [(d, p) for d, ps in bad for p in ps if p.kind not in replay.KINDS]
    if not lost or other:
        report.fail(f"{name}: {len(lost)} of {figures} show the program lost "
                    f"or torn; {len(other)} other violations",
                    [f"{d}: {p.text}" for d, p in other[:5]])
    else:
        kinds = {}
        for _, ps in lost:
            for p in ps:
                kinds[p.kind] = kinds.get(p.kind, 0) + 1
        report.ok(f"{name}: the program lost or torn in {len(lost)} of "
                  f"{figures}; in all, "
                  + ", ".join(f"{n} {k}" for k, n in sorted(kinds.items()))
                  + f"; e.g. {lost[0][1][0].text}")


# --- the suite -----------------------------------------------------------------

class Report:
    def __init__(self):
        self.passed = self.failed = 0

    def ok(self, line):
        self.passed += 1
        print(f"ok   {line}", flush=True)

    def fail(self, line, details=()):
        self.failed += 1
        print(f"FAIL {line}", flush=True)
        for detail in details:
            print(f"  # {detail}", flush=True)


def check_recording(report, name, outcomes, log, final, references, runs):
    """Every run printed "Done." and the mounted directory held every
    message complete at the end."""
    bad = sorted((run, o) for run, o in outcomes.items() if o != (0, b"Done.\n"))
    problems, found = check_directory(references, final, range(runs))
    if bad or len(outcomes) != runs or problems:
        report.fail(f"{name}: {runs} runs",
                    [f"run {run}: status {status}, output {out[:200]!r}"
                     for run, (status, out) in bad[:10]] +
                    [p.text for p in problems[:10]])
        return False
    report.ok(f"{name}: {runs} runs of both editions printed \"Done.\" and "
              f"left {found} complete messages; the log holds {log.writes} "
              f"writes and {len(log.flushes)} flushes ({log.size >> 10} KiB)")
    return True


def test_file_system(report, fs, control, settings, work, blocklog, references,
                     rng):
    nota, trailer_tool, runs, trials, workers, clock_library = settings
    name = fs + (" control (half the runs without fsync)" if control else "")
    root = os.path.join(work, fs + ("-control" if control else ""))
    started = time.monotonic()
    baseline, log, outcomes, injected, final = record(
        fs, blocklog, nota, trailer_tool, root, runs, rng, control, clock_library)
    recorded = time.monotonic() - started
    if not check_recording(report, name, outcomes, log, final, references, runs):
        return
    if control and injected == 0:
        report.fail(f"{name}: strace made no fsync a no-op")
        return
    started = time.monotonic()
    results, points, found, required = check_images(
        fs, log, baseline, references, trials, rng, root, workers, control,
        nota, trailer_tool, clock_library)
    checked = time.monotonic() - started
    shutil.rmtree(root)
    if not results:
        report.fail(f"{name}: no crash point after a \"Done.\"")
        return
    figures = (f"{len(results)} crash images at {points} crash points: "
               f"{found} messages found complete, {required} runs required "
               f"by their \"Done.\" (recorded in {recorded:.1f} s, checked in "
               f"{checked:.1f} s)")
    bad = [(d, p) for d, p in results if p]
    if not control:
        if bad:
            report.fail(f"{name}: violations in {len(bad)} of {figures}",
                        [f"{d}: {'; '.join(p.text for p in ps[:3])}"
                         f"{'; ...' if len(ps) > 3 else ''}"
                         for d, ps in bad[:10]])
        else:
            report.ok(f"{name}: 0 violations in {figures}")
        return
    totals = {}
    for _, ps in bad:
        for p in ps:
            totals[p.kind] = totals.get(p.kind, 0) + p.count
    kinds = ", ".join(f"{totals[k]} {k}" for k in Problem.KINDS if k in totals)
    # The control proves the check of the messages; an image that does not
    # mount or is damaged would only prove the replay wrong.
    clean = [d for d, ps in results
             if not any(p.kind not in Problem.NOT_NOTAS for p in ps)]
    broken = [(d, p) for d, ps in results for p in ps if p.kind in Problem.NOT_NOTAS]
    if clean or broken:
        report.fail(f"{name}: {len(clean)} of {figures} show no violation of "
                    f"nota's; {len(broken)} are broken themselves",
                    clean[:5] + [f"{d}: {p.text}" for d, p in broken[:5]])
    else:
        report.ok(f"{name}: violations in every one of {figures}; in all, "
                  f"{kinds}; strace made {injected} fsyncs no-ops")


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        return 2
    nota, trailer_tool = (os.path.abspath(p) for p in sys.argv[1:3])
    clock_library = os.path.abspath(
        sys.argv[3] if len(sys.argv) == 4 else
        os.path.join(os.path.dirname(nota), "tests", "libnota_fixed_clock.so"))
    runs = int(os.environ.get("NOTA_POWERLOSS_RUNS", "120"))
    trials = int(os.environ.get("NOTA_POWERLOSS_TRIALS", "300"))
    control_runs = int(os.environ.get("NOTA_POWERLOSS_CONTROL_RUNS", "30"))
    control_trials = int(os.environ.get("NOTA_POWERLOSS_CONTROL_TRIALS", "40"))
    program_runs = int(os.environ.get("NOTA_POWERLOSS_PROGRAM_RUNS", "120"))
    program_trials = int(os.environ.get("NOTA_POWERLOSS_PROGRAM_TRIALS", "100"))
    settings_tool = os.path.join(os.path.dirname(nota), "nota-settings")
    random_start = int(os.environ.get("NOTA_POWERLOSS_RANDOM",
                                      random.randrange(1 << 30)))
    print(f"power loss: random start {random_start} "
          "(NOTA_POWERLOSS_RANDOM repeats it)", flush=True)

    if os.geteuid() != 0:
        fl.check_skip_or_fail("loop devices and mounts need root")
    if not os.access(settings_tool, os.X_OK):
        fl.check_skip_or_fail(f"no nota-settings beside {nota}")
    fl.need("cc", "pkg-config", "strace", "losetup", "mount", "fusermount3",
            "fallocate", "mkfs.ext4", "e2fsck", "mkfs.xfs", "xfs_repair")
    if not os.path.exists("/dev/fuse"):
        fl.check_skip_or_fail("no /dev/fuse")
    if not quiet("pkg-config", "--exists", "fuse3"):
        fl.check_skip_or_fail("libfuse3's headers (libfuse3-dev) are not installed")
    if not os.path.isfile(clock_library):
        fl.check_skip_or_fail(f"no preloaded clock at {clock_library}")

    stop_on_signals()
    report = Report()
    rng = random.Random(random_start)
    work = fl.work_root("nota-powerloss-")
    CLEANUP.push(f"remove {work}", lambda: shutil.rmtree(work, ignore_errors=True))
    stage = "setting up"
    try:
        own_mount_namespace()
        # Images, logs and crash images on a tmpfs of the test's own.
        mount("tmpfs", work, "-t", "tmpfs", "-o", "size=4g,mode=0700")
        CLEANUP.push("detach loop devices left",
                     lambda: detach_loops_under(work))
        blocklog = build_blocklog(work)
        references = make_references(nota, trailer_tool,
                                     os.path.join(work, "reference"),
                                     max(runs, control_runs, program_runs))
        for fs, control in [(fs, c) for fs in FILE_SYSTEMS for c in (False, True)]:
            stage = fs + (" control" if control else "")
            settings = (nota, trailer_tool,
                        control_runs if control else runs,
                        control_trials if control else trials,
                        fl.processors(), clock_library)
            test_file_system(report, fs, control, settings, work, blocklog,
                             references, rng)
        for fs, control in PROGRAM_FILE_CASES:
            stage = f"{fs} setup" + (" control" if control else "")
            settings = (nota, trailer_tool, settings_tool, program_runs,
                        program_trials, fl.processors())
            test_program_file(report, fs, control, settings, work, blocklog,
                              references, rng)
    except (Stopped, RuntimeError, OSError, subprocess.SubprocessError) as error:
        # The tools failed, not nota, or the suite was stopped: what is
        # mounted is undone below.
        report.fail(f"{stage}: {error}")
    finally:
        STOP.set()
        for signum in STOPPING:
            signal.signal(signum, signal.SIG_IGN)
        CLEANUP.run()
    print(f"{report.passed} passed, {report.failed} failed")
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
