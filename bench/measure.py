#!/usr/bin/env python3
"""Times nota against a bare listing of the same netmail directory.

Started by run.sh, which finds the programs and describes the machine; see
run.sh for the options a person uses. For each directory size this fills
a netmail directory with that many message files, gives a copy of nota a
trailer that points at it and then, with warm caches:

  - times whole nota runs that each write one message (the message is
    removed after every run, so the directory keeps its size) and, run for
    run in alternation, `ls -f DIR > /dev/null`;
  - measures nota's peak resident set with a short text and with a large
    one.

It also times nota printing its usage text against /bin/true. Prints a
Markdown report and, with --results, writes it to that file. Exits 1 when
a run of nota fails; measurements that miss a target are reported, not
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
RATIO_LIMIT = 1.5
# Peaks that differ by no more than this count as the same: which pages of
# the program and libc a run touches varies by some dozens of pages.
RSS_SAME_KIB = 256
NETMAIL_FIELD_MAX = 79
ORIGIN = "2:5020/100"
# What every run keeps in the netmail directory besides its message.
SERIAL_STATE = ".nota-serial"
DESTINATION = "2:5020/200"
SHORT_TEXT = b"Benchmark message.\nSecond line.\n"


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
    """Leaves exactly 1.msg .. COUNT.msg (and nothing else) in DIRECTORY."""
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


def spawn_timed(argv, stdin_path):
    """Runs ARGV with stdin from a file and stdout to /dev/null; returns
    (wall nanoseconds, wait status). Spawning is vfork-style, so the
    parent's size adds nothing."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
    ]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    return time.perf_counter_ns() - start, status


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


class Setup:
    """One netmail directory of a given size and the nota copy for it."""

    def __init__(self, args, count):
        self.count = count
        self.base = os.path.join(args.workdir, "size-%d" % count)
        self.netmail = os.path.join(self.base, "netmail")
        self.program = os.path.join(self.base, "nota")
        # 1.msg is a tosser's: an empty directory's first message is 2.msg.
        self.new_message = os.path.join(self.netmail, "%d.msg" % (max(count, 1) + 1))
        # The trailer's field holds at most 79 characters; a deep work
        # directory is reached relative to the directory nota starts in.
        setting = self.netmail
        if len(setting) > NETMAIL_FIELD_MAX:
            setting = "netmail"
        self.relative = setting != self.netmail
        os.makedirs(self.base, exist_ok=True)
        subprocess.run(
            [args.trailer_tool, "--in", args.nota, "--out", self.program,
             "--replace", "--netmail", setting, "--semaphore", "",
             "--origin", ORIGIN],
            check=True)
        self.created = fill_netmail(self.netmail, count)

    def argv(self):
        return [self.program, "P", "Bench Sender", "Mira Holst", DESTINATION,
                "Benchmark"]

    def collect(self, what):
        """Removes the message a run wrote; fails when there is none."""
        try:
            os.unlink(self.new_message)
        except FileNotFoundError:
            raise RunFailed("%s: %s wrote no %s" % (what, self.program,
                                                     self.new_message))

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

    def timed_run(self, stdin_path):
        elapsed, status = spawn_timed(self.argv(), stdin_path)
        if status != 0:
            raise RunFailed("%s with %d messages: %s" % (
                self.program, self.count, describe(status)))
        self.collect("timed run")
        return elapsed

    def rss_run(self, stdin_path, stdout_path):
        peak, status = run_peak_rss(self.argv(), stdin_path, stdout_path)
        with open(stdout_path, "rb") as printed:
            output = printed.read()
        if status != 0 or output != b"Done.\n":
            raise RunFailed("%s with %d messages: %s, printed %r" % (
                self.program, self.count, describe(status), output[:200]))
        self.collect("measured run")
        return peak


def ms(nanoseconds):
    return nanoseconds / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nota", required=True)
    parser.add_argument("--trailer-tool", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--sizes", required=True,
                        type=lambda s: [int(x) for x in s.split(",")])
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--warmup", type=int, required=True)
    parser.add_argument("--startup-runs", type=int, required=True)
    parser.add_argument("--rss-runs", type=int, required=True)
    parser.add_argument("--large-text-mib", type=int, required=True)
    parser.add_argument("--ls", default=shutil.which("ls") or "/bin/ls")
    parser.add_argument("--true", default="/bin/true")
    parser.add_argument("--machine", action="append", default=[],
                        help="NAME=VALUE line for the report's machine list")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--results")
    args = parser.parse_args()
    args.workdir = os.path.abspath(args.workdir)
    os.makedirs(args.workdir, exist_ok=True)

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
    short_text = os.path.join(args.workdir, "text-short.txt")
    with open(short_text, "wb") as out:
        out.write(SHORT_TEXT)
    large_size = args.large_text_mib * 1024 * 1024
    large_text = os.path.join(args.workdir, "text-large.txt")
    fill_text(large_text, large_size)
    stdout_path = os.path.join(args.workdir, "stdout.txt")
    notes = []

    rows = []
    for count in args.sizes:
        log("netmail directory with %d messages" % count)
        setup = Setup(args, count)
        if setup.created:
            log("  wrote %d message files" % setup.created)
        if setup.relative:
            notes.append("The work directory's path is longer than a "
                         "netmail setting holds, so nota was given a "
                         "relative one.")
        # nota resolves a relative setting from where it starts.
        os.chdir(setup.base)
        listing = [args.ls, "-f", setup.netmail]
        for _ in range(args.warmup):
            setup.timed_run(short_text)
            spawn_timed(listing, short_text)
        nota_times, ls_times = [], []
        for _ in range(args.runs):
            elapsed, status = spawn_timed(listing, short_text)
            if status != 0:
                raise RunFailed("ls -f %s: %s" % (setup.netmail,
                                                  describe(status)))
            ls_times.append(elapsed)
            nota_times.append(setup.timed_run(short_text))
        rss_short = max(setup.rss_run(short_text, stdout_path)
                        for _ in range(args.rss_runs))
        rss_large = max(setup.rss_run(large_text, stdout_path)
                        for _ in range(args.rss_runs))
        setup.check_left_as_found()
        nota_ms = ms(statistics.median(nota_times))
        ls_ms = ms(statistics.median(ls_times))
        rows.append({
            "count": count, "nota": nota_ms, "ls": ls_ms,
            "ratio": nota_ms / ls_ms, "rss_short": rss_short,
            "rss_large": rss_large,
        })
        log("  nota %.2f ms, ls -f %.2f ms, peak RSS %d / %d KiB"
            % (nota_ms, ls_ms, rss_short, rss_large))
        os.chdir(args.workdir)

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
    for _ in range(args.warmup):
        spawn_timed(usage_argv, short_text)
        spawn_timed([args.true], short_text)
    usage_times, true_times = [], []
    for _ in range(args.startup_runs):
        elapsed, status = spawn_timed([args.true], short_text)
        true_times.append(elapsed)
        elapsed, status = spawn_timed(usage_argv, short_text)
        if status != 0:
            raise RunFailed("%s without arguments: %s"
                            % (args.nota, describe(status)))
        usage_times.append(elapsed)
    usage_ms = ms(statistics.median(usage_times))
    true_ms = ms(statistics.median(true_times))
    startup = {"usage": usage_ms, "true": true_ms, "ratio": usage_ms / true_ms,
               "usage_rss": usage_rss, "true_rss": true_rss}

    return render(args, rows, startup, notes)


def log(text):
    print(text, file=sys.stderr, flush=True)


def render(args, rows, startup, notes):
    large = "%d MiB" % args.large_text_mib
    out = []
    out.append("## Benchmark results\n")
    if args.smoke:
        out.append("Smoke run: tiny sizes and %d repetitions; the times mean "
                   "nothing.\n" % args.runs)
    out.append("Median of %d runs each, warm caches; a nota run writes one "
               "message (%d bytes of text) and the message is removed before "
               "the next run. Peak RSS is the highest of %d runs."
               "\n" % (args.runs, len(SHORT_TEXT), args.rss_runs))
    out.append("| messages in directory | nota run (ms) | `ls -f` (ms) "
               "| nota / ls | nota peak RSS (KiB) | peak RSS, %s text (KiB) |"
               % large)
    out.append("|---:|---:|---:|---:|---:|---:|")
    for row in rows:
        out.append("| {:,} | {:.2f} | {:.2f} | {:.2f} | {:,} | {:,} |".format(
            row["count"], row["nota"], row["ls"], row["ratio"],
            row["rss_short"], row["rss_large"]))
    out.append("")
    out.append("Start-up, median of %d runs:\n" % args.startup_runs)
    out.append("| command | time (ms) | peak RSS (KiB) |")
    out.append("|---|---:|---:|")
    out.append("| `nota` (usage text) | {:.3f} | {:,} |".format(
        startup["usage"], startup["usage_rss"]))
    out.append("| `/bin/true` | {:.3f} | {:,} |".format(
        startup["true"], startup["true_rss"]))
    out.append("| ratio | {:.2f} | |".format(startup["ratio"]))
    out.append("")

    if not args.smoke:
        out.append("### Targets\n")
        largest = max(rows, key=lambda row: row["count"])
        verdict = lambda ok: "met" if ok else "**missed**"
        out.append("- one run at {:,} messages at most {}x the bare listing: "
                   "{:.2f}x, {}".format(largest["count"], RATIO_LIMIT,
                                        largest["ratio"],
                                        verdict(largest["ratio"] <= RATIO_LIMIT)))
        out.append("- usage run at most {}x `/bin/true`: {:.2f}x, {}".format(
            RATIO_LIMIT, startup["ratio"],
            verdict(startup["ratio"] <= RATIO_LIMIT)))
        peaks = [row[key] for row in rows for key in ("rss_short", "rss_large")]
        peaks.append(startup["usage_rss"])
        out.append("- peak RSS under {:,} KiB at every size and text length: "
                   "highest {:,} KiB, {}".format(
                       RSS_LIMIT_KIB, max(peaks),
                       verdict(max(peaks) < RSS_LIMIT_KIB)))
        spread = max(peaks[:-1]) - min(peaks[:-1])
        out.append("- peak RSS independent of directory size and text length: "
                   "all runs that write a message within {:,} KiB of each "
                   "other (spread {:,} KiB), {}".format(
                       RSS_SAME_KIB, spread, verdict(spread <= RSS_SAME_KIB)))
        out.append("")

    out.append("### Machine\n")
    for entry in args.machine:
        name, _, value = entry.partition("=")
        out.append("- %s: %s" % (name, value))
    out.append("")
    out.append("How it was measured: wall time from spawning the program to "
               "reaping it, `ls -f` and nota run in alternation; peak RSS is "
               "the process's VmHWM, read under ptrace as it exits.")
    out.append("Made by `bench/run.sh`; its options are described at the "
               "top of that script.")
    for note in dict.fromkeys(notes):
        out.append(note)
    out.append("")
    return "\n".join(out)


if __name__ == "__main__":
    sys.exit(main())
