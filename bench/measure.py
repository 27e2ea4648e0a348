#!/usr/bin/env python3
"""Times nota against the floors of a durable message run.

Started by run.sh, which finds the programs and describes the machine; see
run.sh for the options a person uses. The floors (floor.h) make the system
calls a message run must make and nothing else: floor-libc as an ordinary
dynamic C program, floor-raw with no C library and no loader. `ls -f` of
the same directory stays as a third reference: the bare listing.

For each file system given (a disk directory, tmpfs) and each directory
size it fills a netmail directory with that many message files, gives each
program a copy with a trailer that points at it, and then, warm caches:

  - times whole runs that each write one message (removed after every run,
    so the directory keeps its size): every program once per round, in an
    order that turns each round, and reports each program's median and the
    median of the ratios round by round;
  - the same with a large text on standard input;
  - the same for a batch of runs started at once into one directory;
  - measures each program's peak resident set with a short and the large
    text, and times nota printing its usage text against /bin/true.

Prints a Markdown report and, with --results, writes it to that file.
Exits 1 when a run fails; figures that miss a goal are reported, not
treated as failures.
"""

import argparse
import ctypes
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import time

RSS_LIMIT_KIB = 4096
LISTING_RATIO_LIMIT = 1.5
# Peaks that differ by no more than this count as the same: which pages of
# the program and libc a run touches varies by some dozens of pages.
RSS_SAME_KIB = 256
NETMAIL_FIELD_MAX = 79
ORIGIN = "2:5020/100"
# What nota keeps in the netmail directory besides its messages.
SERIAL_STATE = ".nota-serial"
DESTINATION = "2:5020/200"
SHORT_TEXT = b"Benchmark message.\nSecond line.\n"
# Above this many messages a directory is made on the disk only: on tmpfs
# every message file holds a page of memory.
TMPFS_MOST_MESSAGES = 100000

# The goals, as ratios of medians of ratios (at most).
GOAL_RUN_VS_LIBC = 1.05      # nota (dynamic) against floor-libc, small directories
GOAL_STATIC_VS_LIBC = 0.90   # nota (static) against floor-libc, the same
GOAL_SMALL_SIZES = (0, 1000, 10000)
GOAL_LARGE_VS_RAW = 1.15     # the large text, against floor-raw
GOAL_AT_ONCE_VS_RAW = 1.2    # runs at once, against floor-raw


class RunFailed(Exception):
    pass


def stored_message(number):
    """An FTS-0001 stored message of a few hundred bytes, as a tosser
    leaves them: header, INTL/MSGID lines, a short text and the NUL."""
    def field(text, size):
        data = text.encode("ascii")[: size - 1]
        return data + b"\0" * (size - len(data))

    header = (
        field("Sysop %d" % (number % 97), 36)
        + field("Mira Holst", 36)
        + field("Re: poll %d" % number, 72)
        + field("01 Jan 24  12:%02d:%02d" % (number // 60 % 60, number % 60), 20)
        + struct.pack("<10H", 0, 200, 100, 0, 5020, 5020, 2, 2, 0, 0)
        + struct.pack("<3H", 0, 0x0181, 0)
    )
    assert len(header) == 190
    lines = [
        "\x01INTL 2:5020/200 2:5020/100",
        "\x01MSGID: 2:5020/100 %08x" % (0x65000000 + number),
        "Hello,",
        "this is stored message number %d, kept to fill the directory." % number,
        "",
        "--- benchmark",
    ]
    return header + "\r".join(lines).encode("ascii") + b"\r\0"


def fill_netmail(directory, count):
    """Leaves exactly 1.msg .. COUNT.msg (and nothing else) in DIRECTORY;
    returns how many it wrote."""
    os.makedirs(directory, exist_ok=True)
    present = set(os.listdir(directory))
    wanted = {"%d.msg" % n for n in range(1, count + 1)}
    for name in present - wanted:
        path = os.path.join(directory, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)
    missing = sorted(wanted - present, key=lambda name: int(name[:-4]))
    for name in missing:
        with open(os.path.join(directory, name), "wb") as out:
            out.write(stored_message(int(name[:-4])))
    if missing:
        os.sync()
    return len(missing)


def fill_text(path, size):
    """A file of SIZE bytes of ordinary text lines; kept when it fits."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    line = b"The quick brown fox jumps over the lazy dog, line %09d.\n"
    with open(path + ".new", "wb") as out:
        written = 0
        number = 0
        while written < size:
            chunk = b"".join(line % (number + i) for i in range(1024))
            chunk = chunk[: size - written]
            out.write(chunk)
            written += len(chunk)
            number += 1024
    os.replace(path + ".new", path)


def spawn(argv, stdin_path):
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
    ]
    return os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)


def spawn_timed(argv, stdin_path):
    """Runs ARGV with stdin from a file and stdout to /dev/null; returns
    (wall nanoseconds, wait status). Spawning is vfork-style, so the
    parent's size adds nothing."""
    start = time.perf_counter_ns()
    pid = spawn(argv, stdin_path)
    _, status = os.waitpid(pid, 0)
    return time.perf_counter_ns() - start, status


def spawn_batch(argv, stdin_path, count):
    """Starts COUNT runs of ARGV at once and waits for them all; returns
    (wall nanoseconds from the first start to the last end, statuses)."""
    start = time.perf_counter_ns()
    pids = [spawn(argv, stdin_path) for _ in range(count)]
    statuses = [os.waitpid(pid, 0)[1] for pid in pids]
    return time.perf_counter_ns() - start, statuses


_libc = ctypes.CDLL(None, use_errno=True)
_libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p,
                         ctypes.c_void_p]
_libc.ptrace.restype = ctypes.c_long
PTRACE_TRACEME = 0
PTRACE_CONT = 7
PTRACE_SETOPTIONS = 0x4200
PTRACE_O_TRACEEXIT = 0x40
PTRACE_O_EXITKILL = 0x100000
PTRACE_EVENT_EXIT = 6


def _ptrace(request, pid, data=0):
    if _libc.ptrace(request, pid, None, ctypes.c_void_p(data)) == -1:
        error = ctypes.get_errno()
        raise OSError(error, "ptrace: " + os.strerror(error))


def _vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RunFailed("no VmHWM for process %d" % pid)


def run_peak_rss(argv, stdin_path, stdout_path):
    """Runs ARGV and returns (peak RSS in KiB, wait status).

    The peak is VmHWM read while the process stops on its way out, before
    its memory is released. getrusage's ru_maxrss of a child would not do:
    the kernel folds the image that called exec into it, so it reports at
    least the size of whatever forked the child."""
    pid = os.fork()
    if pid == 0:
        try:
            stdin = os.open(stdin_path, os.O_RDONLY)
            stdout = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
                             0o644)
            os.dup2(stdin, 0)
            os.dup2(stdout, 1)
            if _libc.ptrace(PTRACE_TRACEME, 0, None, None) == -1:
                os._exit(126)
            # LeakSanitizer stops the process with ptrace to scan it, which
            # it cannot do while we trace it; the timed runs still check.
            environment = dict(os.environ)
            environment["ASAN_OPTIONS"] = ":".join(
                filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
            os.execve(argv[0], argv, environment)
        finally:
            os._exit(127)
    _, status = os.waitpid(pid, 0)
    if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 126:
        raise RunFailed("this system does not let the benchmark trace its "
                        "own child, so it cannot read the peak RSS")
    if not os.WIFSTOPPED(status):
        raise RunFailed("%s did not start under ptrace (status %#x)"
                        % (argv[0], status))
    _ptrace(PTRACE_SETOPTIONS, pid, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)
    _ptrace(PTRACE_CONT, pid)
    peak = None
    while True:
        _, status = os.waitpid(pid, 0)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            break
        event = status >> 16
        if event == PTRACE_EVENT_EXIT:
            peak = _vm_hwm_kib(pid)
            _ptrace(PTRACE_CONT, pid)
        else:
            # A signal on its way to the program: let it through.
            sig = os.WSTOPSIG(status)
            _ptrace(PTRACE_CONT, pid, 0 if sig == signal.SIGTRAP else sig)
    if peak is None:
        raise RunFailed("%s ended without an exit stop" % argv[0])
    return peak, status


def describe(status):
    if os.WIFEXITED(status):
        return "exit status %d" % os.WEXITSTATUS(status)
    if os.WIFSIGNALED(status):
        return "signal %d" % os.WTERMSIG(status)
    return "wait status %#x" % status


class Program:
    """One program that writes messages: a build of nota or a floor."""

    def __init__(self, key, label, path, has_trailer):
        self.key = key
        self.label = label
        self.path = path
        self.has_trailer = has_trailer

    def copy_for(self, args, base, setting):
        """A copy in BASE whose trailer names the netmail directory
        SETTING."""
        copy = os.path.join(base, self.key)
        command = [args.trailer_tool, "--in", self.path, "--out", copy,
                   "--netmail", setting, "--semaphore", "", "--origin", ORIGIN]
        if self.has_trailer:
            command.append("--replace")
        subprocess.run(command, check=True)
        return copy


def message_argv(program):
    return [program, "P", "Bench Sender", "Mira Holst", DESTINATION,
            "Benchmark"]


def message_names(directory):
    return {name for name in os.listdir(directory) if name.endswith(".msg")}


class Netmail:
    """One netmail directory of a given size and each program's copy for
    it."""

    def __init__(self, args, programs, root, name, count):
        self.count = count
        self.base = os.path.join(root, name)
        self.netmail = os.path.join(self.base, "netmail")
        # 1.msg is a tosser's: an empty directory's first message is 2.msg
        # (the floors number as nota does).
        self.new_message = os.path.join(self.netmail, "%d.msg" % (max(count, 1) + 1))
        # The trailer's field holds at most 79 characters; a deep work
        # directory is reached relative to the directory a run starts in.
        setting = self.netmail
        if len(setting) > NETMAIL_FIELD_MAX:
            setting = "netmail"
        self.relative = setting != self.netmail
        os.makedirs(self.base, exist_ok=True)
        self.copies = {program.key: program.copy_for(args, self.base, setting)
                       for program in programs}
        self.created = fill_netmail(self.netmail, count)
        self.expected = message_names(self.netmail)

    def collect(self, what, key):
        """Removes the message a run wrote; fails when there is none."""
        try:
            os.unlink(self.new_message)
        except FileNotFoundError:
            raise RunFailed("%s: %s wrote no %s" % (what, self.copies[key],
                                                     self.new_message))

    def collect_batch(self, key, count):
        """Removes the COUNT messages a batch wrote; fails unless it wrote
        exactly that many."""
        new = message_names(self.netmail) - self.expected
        for name in new:
            os.unlink(os.path.join(self.netmail, name))
        if len(new) != count:
            raise RunFailed("%d runs of %s at once wrote %d messages"
                            % (count, self.copies[key], len(new)))

    def check_left_as_found(self):
        """Fails when the runs left anything besides the messages put
        there and the serials' state, such as a temporary file."""
        names = [name for name in os.listdir(self.netmail)
                 if name != SERIAL_STATE and
                 not name.startswith(SERIAL_STATE + ".")]
        strays = [name for name in names if not name.endswith(".msg")]
        if strays or len(names) != self.count:
            raise RunFailed("%s holds %d entries after the runs, not %d%s" % (
                self.netmail, len(names), self.count,
                (": " + ", ".join(strays[:5])) if strays else ""))

    def timed_run(self, key, stdin_path):
        elapsed, status = spawn_timed(message_argv(self.copies[key]), stdin_path)
        if status != 0:
            raise RunFailed("%s with %d messages: %s" % (
                self.copies[key], self.count, describe(status)))
        self.collect("timed run", key)
        return elapsed

    def timed_batch(self, key, stdin_path, count):
        elapsed, statuses = spawn_batch(message_argv(self.copies[key]),
                                        stdin_path, count)
        failed = [status for status in statuses if status != 0]
        if failed:
            raise RunFailed("%d of %d runs of %s at once failed: %s" % (
                len(failed), count, self.copies[key], describe(failed[0])))
        self.collect_batch(key, count)
        return elapsed

    def rss_run(self, key, stdin_path, stdout_path):
        peak, status = run_peak_rss(message_argv(self.copies[key]), stdin_path,
                                    stdout_path)
        with open(stdout_path, "rb") as printed:
            output = printed.read()
        if status != 0 or output != b"Done.\n":
            raise RunFailed("%s with %d messages: %s, printed %r" % (
                self.copies[key], self.count, describe(status), output[:200]))
        self.collect("measured run", key)
        return peak


def rounds(keys, count, warmup, run):
    """Runs RUN(key) for every key, COUNT rounds after WARMUP, the order
    turning by one each round; returns {key: [nanoseconds per round]}."""
    for _ in range(warmup):
        for key in keys:
            run(key)
    times = {key: [] for key in keys}
    for number in range(count):
        turn = number % len(keys)
        for key in keys[turn:] + keys[:turn]:
            times[key].append(run(key))
    return times


def summary(times):
    """Medians in milliseconds and, for every pair, the median of the
    ratios round by round."""
    medians = {key: statistics.median(values) / 1e6
               for key, values in times.items()}
    ratios = {}
    for a in times:
        for b in times:
            if a != b:
                ratios[(a, b)] = statistics.median(
                    x / y for x, y in zip(times[a], times[b]))
    return {"ms": medians, "ratio": ratios}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nota", required=True)
    parser.add_argument("--nota-static")
    parser.add_argument("--floor-libc", required=True)
    parser.add_argument("--floor-raw")
    parser.add_argument("--trailer-tool", required=True)
    parser.add_argument("--workdir", action="append", required=True,
                        help="LABEL=DIR: a file system to measure on")
    parser.add_argument("--sizes", required=True,
                        type=lambda s: [int(x) for x in s.split(",")])
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--large-runs", type=int, required=True)
    parser.add_argument("--warmup", type=int, required=True)
    parser.add_argument("--startup-runs", type=int, required=True)
    parser.add_argument("--rss-runs", type=int, required=True)
    parser.add_argument("--large-text-mib", type=int, required=True)
    parser.add_argument("--at-once", type=int, required=True)
    parser.add_argument("--ls", default=shutil.which("ls") or "/bin/ls")
    parser.add_argument("--true", default="/bin/true")
    parser.add_argument("--machine", action="append", default=[],
                        help="NAME=VALUE line for the report's machine list")
    parser.add_argument("--command", default="bench/run.sh")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--results")
    args = parser.parse_args()
    args.filesystems = []
    for entry in args.workdir:
        label, _, directory = entry.partition("=")
        directory = os.path.abspath(directory)
        os.makedirs(directory, exist_ok=True)
        args.filesystems.append((label, directory))

    try:
        report = measure(args)
    except (RunFailed, OSError, subprocess.CalledProcessError) as error:
        print("bench: %s" % error, file=sys.stderr)
        return 1
    sys.stdout.write(report)
    if args.results:
        with open(args.results, "w") as out:
            out.write(report)
        print("\nWritten to %s" % args.results)
    return 0


def measure(args):
    programs = [Program("nota", "nota", args.nota, True)]
    if args.nota_static:
        programs.append(Program("static", "nota (static)", args.nota_static, True))
    programs.append(Program("libc", "floor-libc", args.floor_libc, False))
    if args.floor_raw:
        programs.append(Program("raw", "floor-raw", args.floor_raw, False))
    keys = [program.key for program in programs]
    labels = {program.key: program.label for program in programs}
    labels["ls"] = "`ls -f`"

    first_root = args.filesystems[0][1]
    short_text = os.path.join(first_root, "text-short.txt")
    with open(short_text, "wb") as out:
        out.write(SHORT_TEXT)
    large_size = args.large_text_mib * 1024 * 1024
    large_text = os.path.join(first_root, "text-large.txt")
    fill_text(large_text, large_size)
    stdout_path = os.path.join(first_root, "stdout.txt")
    notes = []
    start_directory = os.getcwd()

    results = []
    # Each program's peaks, short text and large: a list of runs for every
    # directory size.
    rss = {key: {"short": [], "large": []} for key in keys}
    for label, root in args.filesystems:
        for count in args.sizes:
            if label == "tmpfs" and count > TMPFS_MOST_MESSAGES:
                notes.append("Directories of more than {:,} messages were "
                             "measured on the disk only.".format(TMPFS_MOST_MESSAGES))
                continue
            log("%s: netmail directory with %d messages" % (label, count))
            netmail = Netmail(args, programs, root, "size-%d" % count, count)
            if netmail.created:
                log("  wrote %d message files" % netmail.created)
            if netmail.relative:
                notes.append("The work directory's path is longer than a "
                             "netmail setting holds, so the programs were "
                             "given a relative one.")
            # A relative setting is resolved from where a run starts.
            os.chdir(netmail.base)
            listing = [args.ls, "-f", netmail.netmail]

            def run(key, netmail=netmail, listing=listing):
                if key != "ls":
                    return netmail.timed_run(key, short_text)
                elapsed, status = spawn_timed(listing, short_text)
                if status != 0:
                    raise RunFailed("ls -f %s: %s" % (netmail.netmail,
                                                      describe(status)))
                return elapsed

            times = rounds(keys + ["ls"], args.runs, args.warmup, run)
            row = {"fs": label, "count": count, **summary(times)}
            results.append(("run", row))
            log("  " + ", ".join("%s %.2f ms" % (labels[key], row["ms"][key])
                                 for key in keys + ["ls"]))
            if label == args.filesystems[0][0]:
                for key in keys:
                    for text, path in (("short", short_text), ("large", large_text)):
                        rss[key][text].append([netmail.rss_run(key, path, stdout_path)
                                               for _ in range(args.rss_runs)])
            netmail.check_left_as_found()
            os.chdir(start_directory)

        def measure_in_empty(kind, directory, title, runs, run):
            """Times run(netmail, key) in the empty netmail directory `directory`."""
            log("%s: %s" % (label, title))
            netmail = Netmail(args, programs, root, directory, 0)
            os.chdir(netmail.base)
            times = rounds(keys, runs, 1, lambda key: run(netmail, key))
            row = {"fs": label, **summary(times)}
            results.append((kind, row))
            log("  " + ", ".join("%s %.1f ms" % (labels[key], row["ms"][key])
                                 for key in keys))
            netmail.check_left_as_found()
            os.chdir(start_directory)

        measure_in_empty("large", "large-text", "%d MiB of text" % args.large_text_mib,
                         args.large_runs,
                         lambda netmail, key: netmail.timed_run(key, large_text))
        measure_in_empty("at-once", "at-once", "%d runs at once" % args.at_once, args.runs,
                         lambda netmail, key: netmail.timed_batch(key, short_text,
                                                                  args.at_once))

    log("start-up: usage text against %s" % args.true)
    usage_argv = [args.nota]
    peak, status = run_peak_rss(usage_argv, short_text, stdout_path)
    with open(stdout_path, "rb") as printed:
        usage = printed.read()
    if status != 0 or not usage.startswith(b"Usage:"):
        raise RunFailed("%s without arguments: %s, printed %r"
                        % (args.nota, describe(status), usage[:200]))
    usage_rss = peak
    true_rss, _ = run_peak_rss([args.true], short_text, stdout_path)

    def start(key):
        elapsed, status = spawn_timed(usage_argv if key == "usage" else [args.true],
                                      short_text)
        if status != 0 and key == "usage":
            raise RunFailed("%s without arguments: %s"
                            % (args.nota, describe(status)))
        return elapsed

    times = rounds(["usage", "true"], args.startup_runs, args.warmup, start)
    startup = summary(times)
    startup.update({"usage_rss": usage_rss, "true_rss": true_rss})

    return render(args, keys, labels, results, rss, startup, notes)


def log(text):
    print(text, file=sys.stderr, flush=True)


def ratio_columns(keys):
    """The ratios a table shows: each build of nota against each floor."""
    pairs = []
    for mine in ("nota", "static"):
        for floor in ("libc", "raw"):
            if mine in keys and floor in keys:
                pairs.append((mine, floor))
    return pairs


def render(args, keys, labels, results, rss, startup, notes):
    large = "%d MiB" % args.large_text_mib
    pairs = ratio_columns(keys)
    short_name = {"nota": "nota", "static": "static", "libc": "floor-libc",
                  "raw": "floor-raw", "ls": "ls"}
    out = []
    out.append("## Benchmark results\n")
    if args.smoke:
        out.append("Smoke run: tiny sizes and %d rounds; the times mean "
                   "nothing.\n" % args.runs)
    out.append("Each program in turn once per round, the order turning each "
               "round, warm caches; a run writes one message and the message "
               "is removed before the next. Times are medians; a ratio is the "
               "median of the ratios round by round. The floors make only "
               "the system calls of a durable message run (bench/floor.h): "
               "floor-libc as a dynamic C program, floor-raw with no C "
               "library and no loader.\n")

    out.append("### One message run (%d rounds, %d bytes of text)\n"
               % (args.runs, len(SHORT_TEXT)))
    head = ["file system", "messages"] + [labels[k] + " (ms)" for k in keys + ["ls"]]
    head += ["%s / %s" % (short_name[a], short_name[b]) for a, b in pairs]
    head.append("nota / ls")
    out.append("| " + " | ".join(head) + " |")
    out.append("|---|" + "---:|" * (len(head) - 1))
    for kind, row in results:
        if kind != "run":
            continue
        cells = [row["fs"], "{:,}".format(row["count"])]
        cells += ["%.2f" % row["ms"][k] for k in keys + ["ls"]]
        cells += ["%.2f" % row["ratio"][pair] for pair in pairs]
        cells.append("%.2f" % row["ratio"][("nota", "ls")])
        out.append("| " + " | ".join(cells) + " |")
    out.append("")

    for kind, title in (("large", "%s of text (%d rounds)" % (large, args.large_runs)),
                        ("at-once", "%d runs at once into one directory (%d rounds)"
                         % (args.at_once, args.runs))):
        out.append("### %s\n" % title)
        head = ["file system"] + [labels[k] + " (ms)" for k in keys]
        head += ["%s / %s" % (short_name[a], short_name[b]) for a, b in pairs]
        if kind == "large":
            head.append("nota MiB/s")
        out.append("| " + " | ".join(head) + " |")
        out.append("|---|" + "---:|" * (len(head) - 1))
        for row_kind, row in results:
            if row_kind != kind:
                continue
            cells = [row["fs"]] + ["%.1f" % row["ms"][k] for k in keys]
            cells += ["%.2f" % row["ratio"][pair] for pair in pairs]
            if kind == "large":
                cells.append("%.0f" % (args.large_text_mib / (row["ms"]["nota"] / 1e3)))
            out.append("| " + " | ".join(cells) + " |")
        out.append("")

    out.append("### Peak RSS (KiB), the highest of %d runs in each directory "
               "size on %s\n" % (args.rss_runs, args.filesystems[0][0]))
    out.append("| program | %d bytes of text | %s of text |" % (len(SHORT_TEXT), large))
    out.append("|---|---:|---:|")
    for key in keys:
        out.append("| {} | {:,} | {:,} |".format(
            labels[key], max(map(max, rss[key]["short"])),
            max(map(max, rss[key]["large"]))))
    out.append("")

    out.append("### Start-up (%d rounds)\n" % args.startup_runs)
    out.append("| command | time (ms) | peak RSS (KiB) |")
    out.append("|---|---:|---:|")
    out.append("| `nota` (usage text) | {:.3f} | {:,} |".format(
        startup["ms"]["usage"], startup["usage_rss"]))
    out.append("| `/bin/true` | {:.3f} | {:,} |".format(
        startup["ms"]["true"], startup["true_rss"]))
    out.append("| ratio | {:.2f} | |".format(startup["ratio"][("usage", "true")]))
    out.append("")

    if not args.smoke:
        out.append("### Goals\n")
        out.extend(goals(keys, results, rss, startup))
        out.append("")

    out.append("### Machine\n")
    for entry in args.machine:
        name, _, value = entry.partition("=")
        out.append("- %s: %s" % (name, value))
    out.append("")
    out.append("How it was measured: wall time from spawning a program to "
               "reaping it (for runs at once, from the first start to the "
               "last end); peak RSS is the process's VmHWM, read under "
               "ptrace as it exits.")
    out.append("Made by `%s`; its options are described at the top of "
               "bench/run.sh." % args.command)
    for note in dict.fromkeys(notes):
        out.append(note)
    out.append("")
    return "\n".join(out)


def goals(keys, results, rss, startup):
    verdict = lambda ok: "met" if ok else "**missed**"
    lines = []

    def rows(kind):
        return [row for row_kind, row in results if row_kind == kind]

    def figures(kind, pair, sizes=None):
        return [(row, row["ratio"][pair]) for row in rows(kind)
                if sizes is None or row["count"] in sizes]

    def line(text, limit, found):
        if not found:
            return
        worst = max(ratio for _, ratio in found)
        each = ", ".join(
            "%s%s %.2f" % (row["fs"], (" {:,}".format(row["count"])
                                       if "count" in row else ""), ratio)
            for row, ratio in found)
        lines.append("- %s at most %.2f: %s; %s" % (text, limit, each,
                                                      verdict(worst <= limit)))

    line("nota against floor-libc, one run, 0 to 10,000 messages",
         GOAL_RUN_VS_LIBC, figures("run", ("nota", "libc"), GOAL_SMALL_SIZES))
    if "static" in keys:
        line("nota (static) against floor-libc, the same", GOAL_STATIC_VS_LIBC,
             figures("run", ("static", "libc"), GOAL_SMALL_SIZES))
    if "raw" in keys:
        line("nota against floor-raw, the large text", GOAL_LARGE_VS_RAW,
             figures("large", ("nota", "raw")))
        line("nota against floor-raw, runs at once", GOAL_AT_ONCE_VS_RAW,
             figures("at-once", ("nota", "raw")))
    largest = [row for row in rows("run")
               if row["count"] == max(r["count"] for r in rows("run"))]
    line("nota against the bare listing, one run in the largest directory",
         LISTING_RATIO_LIMIT, [(row, row["ratio"][("nota", "ls")]) for row in largest])
    lines.append("- usage run at most {}x `/bin/true`: {:.2f}x, {}".format(
        LISTING_RATIO_LIMIT, startup["ratio"][("usage", "true")],
        verdict(startup["ratio"][("usage", "true")] <= LISTING_RATIO_LIMIT)))
    for key, label in (("nota", "nota"), ("static", "nota (static)")):
        if key not in keys:
            continue
        runs = rss[key]["short"] + rss[key]["large"]
        highest = max(map(max, runs))
        # Which pages of the C library a run touches varies from run to run,
        # so each directory size and text is judged by its median.
        medians = [statistics.median(peaks) for peaks in runs]
        lines.append("- {} peak RSS under {:,} KiB: highest {:,} KiB, {}".format(
            label, RSS_LIMIT_KIB, highest, verdict(highest < RSS_LIMIT_KIB)))
        lines.append("- {} peak RSS the same whatever the directory size and "
                     "text (medians within {:,} KiB): {:,} to {:,} KiB, {}".format(
                         label, RSS_SAME_KIB, min(medians), max(medians),
                         verdict(max(medians) - min(medians) <= RSS_SAME_KIB)))
    return lines


if __name__ == "__main__":
    sys.exit(main())
