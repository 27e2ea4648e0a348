#!/usr/bin/env python3
"""Kills NOTA runs with SIGKILL at random moments and checks that nothing
half-written is ever seen and that what they leave behind goes away.

Message runs: each gets its own text (up to 24 KiB, found again by its
subject), fed slowly through a pipe in pieces, and is killed while it
reads, just after its input ended (while it flushes and names the file),
or after it may have finished. Meanwhile a reader, woken by inotify, opens
every *.msg the moment it appears: each must be complete and exactly the
message of its run. At the end every run that printed "Done." has its
message, no run has two, no two share a MSGID serial, and the temporary
files of the killed runs, aged past 36 hours, are gone after one more run,
while a young one stays.

Setup runs: `nota-dos /setup` with three answers, killed during the
write-back. After each kill the program file is whole, holds the old or
the new settings and runs; its stale copies go with the next setup.

Message runs again through strace refusing renameat2, so that each message
gets its name by a hard link: a run killed between the link and the
removal of the temporary name leaves a second name of a complete message,
which the 36-hour rule removes while the message stays.

Both again with the stopping signals (HUP, INT, QUIT, TERM, USR1, USR2,
ALRM, VTALRM, PROF, XCPU) instead of SIGKILL: a run ends by its signal or
finishes, and leaves no temporary file at all; one started with the signal
ignored (as nohup does) goes on to "Done." and its whole message.

Usage: kill_test.py NOTA TRAILER_TOOL
Environment: NOTA_KILL_RUNS (default 300), NOTA_KILL_SETUP_RUNS (100),
NOTA_SIGNAL_RUNS (200), NOTA_SIGNAL_SETUP_RUNS (50), NOTA_LINK_KILL_RUNS
(200), NOTA_KILL_RANDOM
(default: random, printed with the figures).
Exit status 0 when every check passed, 1 otherwise."""

import concurrent.futures
import ctypes
import os
import random
import resource
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

# The shared module sits beside the scripts; no cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as fl  # noqa: E402

IN_CLOSE_WRITE, IN_MOVED_TO, IN_CREATE = 0x8, 0x80, 0x100
IN_Q_OVERFLOW = 0x4000
IN_CLOEXEC = 0o2000000
# Each removes the run's temporary file before the run ends by it.
STOPPING = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM,
            signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
            signal.SIGPROF, signal.SIGXCPU]
ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
       "LC_ALL": "C"}


def run_text(run):
    return fl.random_text(run, [0, 1, 100, 4096, 5000, 16384, 16385, 24576])


def subject(run):
    return f"kill run {run}"


STOP_NAME = "stop-reading"


def read_as_they_appear(directory, copies):
    """The reader, a process of its own so that the runs' feeders never
    hold it up: on each inotify event for a *.msg it opens the file at once
    and keeps a copy of the bytes it got in `copies`. Ends at the event for
    STOP_NAME, after every event before it; prints the number of reads and
    of queue overflows."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(IN_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(
            fd, directory.encode(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0:
        print(f"inotify: {os.strerror(ctypes.get_errno())}", file=sys.stderr)
        return 1
    print("watching", flush=True)
    reads = overflows = 0

    def look(name):
        nonlocal reads
        if not fl.MESSAGE.search(name) or name == "1.msg":
            return
        try:
            with open(os.path.join(directory, name), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return
        reads += 1
        with open(os.path.join(copies, f"{reads}-{name}"), "wb") as f:
            f.write(data)

    while True:
        buffer = os.read(fd, 65536)
        offset = 0
        while offset < len(buffer):
            _, mask, _, size = struct.unpack_from("iIII", buffer, offset)
            name = buffer[offset + 16:offset + 16 + size].rstrip(b"\0")
            offset += 16 + size
            name = name.decode("latin-1")
            if mask & IN_Q_OVERFLOW:
                overflows += 1
                for entry in os.listdir(directory):
                    look(entry)
            elif name == STOP_NAME:
                print(reads, overflows)
                return 0
            elif name:
                look(name)


class Reader:
    def __init__(self, directory, copies):
        self.directory = directory
        self.copies = copies
        os.makedirs(copies)
        self.child = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--reader", directory,
             copies], stdout=subprocess.PIPE, text=True)
        if self.child.stdout.readline() != "watching\n":
            raise RuntimeError("the reader did not start")

    def stop(self):
        """Waits for the reader; returns the number of reads, overflows."""
        with open(os.path.join(self.directory, STOP_NAME), "w"):
            pass
        out, _ = self.child.communicate(timeout=60)
        os.remove(os.path.join(self.directory, STOP_NAME))
        reads, overflows = (int(x) for x in out.split())
        return reads, overflows


class Messages:
    def __init__(self, reference, runs):
        self.reference = reference  # a message of run 0's shape
        self.runs = runs
        self.problems = []
        self.lock = threading.Lock()

    def run_of(self, data):
        field = data[72:144].split(b"\0", 1)[0].decode("latin-1")
        if not field.startswith("kill run "):
            return None
        try:
            return int(field[len("kill run "):])
        except ValueError:
            return None

    def check(self, name, data, where):
        run = self.run_of(data)
        if run is None or run >= self.runs:
            problem = f"{where}: {name} ({len(data)} bytes) is no run's message"
        else:
            want = self.reference[run]
            # Runs in the same second count their serials on.
            problems = fl.message_problems(data, want,
                                           fl.expected_text(run_text(run)),
                                           ahead=self.runs)
            if not problems:
                return run
            problem = f"{where}: {name} of run {run}: {'; '.join(problems)}"
        with self.lock:
            self.problems.append(problem)
        return None


def send(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def traced_child(pid, program):
    """The program strace (process `pid`) started, once it runs."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                for child in f.read().split():
                    if os.readlink(f"/proc/{child}/exe") == \
                            os.path.realpath(program):
                        return int(child)
        except OSError:
            pass
        time.sleep(0.0005)
    return pid


def wait_for_exec(pid, program):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            if os.readlink(f"/proc/{pid}/exe") == os.path.realpath(program):
                return
        except OSError:
            pass
        time.sleep(0.0005)


def make_reference(program, directory, run, edition):
    """The message of `run`, written without a kill, for its header shape."""
    os.makedirs(directory, exist_ok=True)
    done = subprocess.run([os.path.join(os.path.dirname(program), edition),
                           "P", "Killer", "Victim", "2:5020/200", subject(run)],
                          input=run_text(run), capture_output=True, env=ENV)
    names = [n for n in os.listdir(directory) if fl.MESSAGE.search(n)]
    if done.returncode != 0 or len(names) != 1:
        raise RuntimeError(f"reference run {run}: {done.returncode} "
                           f"{done.stdout!r} {names}")
    data = fl.read(os.path.join(directory, names[0]))
    shutil.rmtree(directory)
    return data


def killed_runs(nota, trailer_tool, root, runs, rng, jobs, stopping,
                link_fallback=False):
    """Runs ended by SIGKILL or, with `stopping`, by a random one of the
    stopping signals (a tenth of them started with it ignored, as nohup
    does, which must not stop them). With `link_fallback` each run goes
    through strace, which refuses renameat2, so that the message gets its
    name by a hard link and the temporary name is removed after."""
    root = os.path.join(root, "stopping" if stopping else
                        "link" if link_fallback else "kill")
    netmail = os.path.join(root, "netmail")
    program = fl.make_program(trailer_tool, nota, os.path.join(root, "bin"),
                              netmail, os.path.join(root, "sem"))
    editions = ["nota", "nota-dos"]
    # References in a directory of their own: their header differs from a
    # killed run's only in the date and serial, which the check allows.
    reference_program = fl.make_program(
        trailer_tool, nota, os.path.join(root, "refbin"),
        os.path.join(root, "ref"), os.path.join(root, "sem"))
    references = [make_reference(reference_program, os.path.join(root, "ref"),
                                 run, editions[run % 2]) for run in range(runs)]
    os.makedirs(netmail)
    with open(os.path.join(netmail, "1.msg"), "wb") as f:
        f.write(fl.SEED_MESSAGES["1.msg"])
    messages = Messages(references, runs)
    reader = Reader(netmail, os.path.join(root, "seen"))
    plans = []
    for run in range(runs):
        plans.append({"run": run, "edition": editions[run % 2],
                      "moment": rng.choice(["reading"] * 8 +
                                           ["finishing"] * 9 + ["late"] * 3),
                      "random_start": rng.randrange(1 << 30),
                      "signal": rng.choice(STOPPING) if stopping else signal.SIGKILL,
                      "ignored": stopping and rng.randrange(10) == 0})
    results = {}

    def one(plan):
        r = random.Random(plan["random_start"])
        text = run_text(plan["run"])
        sig = plan["signal"]
        command = [os.path.join(os.path.dirname(program), plan["edition"]),
                   "P", "Killer", "Victim", "2:5020/200", subject(plan["run"])]
        if plan["ignored"]:
            command = ["sh", "-c", f'trap "" {sig.name[3:]}; exec "$0" "$@"'] + \
                command
        if link_fallback:
            command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                       "trace=renameat2", "-e", "inject=renameat2:error=ENOSYS",
                       "--"] + command
        child = subprocess.Popen(command, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=ENV)
        target = child.pid
        if plan["ignored"]:
            # The shell ignores the signal only once its trap ran; the
            # program is there after the exec.
            wait_for_exec(child.pid, command[-6])
        if link_fallback:
            # The signal goes to the program, not to strace; strace then
            # ends the same way.
            target = traced_child(child.pid, command[-6])
        pieces = max(1, min(12, len(text) // 512))
        kill_after = r.randrange(pieces) if plan["moment"] == "reading" else None
        step = -(-len(text) // pieces) if text else 0
        sent = False
        try:
            for i in range(pieces):
                child.stdin.write(text[i * step:(i + 1) * step])
                child.stdin.flush()
                time.sleep(r.uniform(0, 0.004))
                if kill_after == i:
                    # Before the input ends: an end would let the run finish
                    # with the text so far.
                    send(target, sig)
                    sent = True
                    if not plan["ignored"]:
                        break
            if not sent or plan["ignored"]:
                child.stdin.close()
                child.stdin = None
            if not sent:
                time.sleep(r.uniform(0, 0.003) if plan["moment"] == "finishing"
                           else r.uniform(0.004, 0.03))
        except BrokenPipeError:
            pass
        if not sent:
            send(target, sig)
        if child.stdin is not None:
            try:
                child.stdin.close()
            except BrokenPipeError:
                pass
            child.stdin = None
        out, err = child.communicate()
        results[plan["run"]] = (child.returncode, out, err, plan)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(one, plans))
    reads, overflows = reader.stop()
    for name in sorted(os.listdir(reader.copies)):
        messages.check(name.split("-", 1)[1],
                       fl.read(os.path.join(reader.copies, name)), "seen")

    problems = list(messages.problems)
    killed = sum(1 for status, _, _, plan in results.values()
                 if status == -plan["signal"])
    by_run = {}
    for name in os.listdir(netmail):
        if not fl.MESSAGE.search(name) or name == "1.msg":
            continue
        run = messages.check(name, fl.read(os.path.join(netmail, name)), "left")
        if run is not None:
            by_run.setdefault(run, []).append(name)
    problems += messages.problems[len(problems):]
    for run, names in by_run.items():
        if len(names) > 1:
            problems.append(f"run {run} has {len(names)} messages: {names}")
    serials = {}
    for run, names in by_run.items():
        for name in names:
            serial = fl.message_serial(fl.read(os.path.join(netmail, name)))
            if serial in serials:
                problems.append(f"{name} of run {run} has the serial "
                                f"{serial:08X} of {serials[serial]}")
            serials[serial] = name
    for run, (status, out, err, plan) in sorted(results.items()):
        if link_fallback and status == -signal.SIGKILL:
            # strace shares the run's standard error and says so there
            # when the kill cut into a call it was refusing.
            err = b"".join(line for line in err.splitlines(keepends=True)
                           if not line.startswith(b"strace: Failed to tamper"))
        if err:
            problems.append(f"run {run}: standard error {err[:120]!r}")
        if status == -plan["signal"] and not plan["ignored"]:
            continue
        if status != 0 or out != b"Done.\n":
            problems.append(f"run {run} ended by itself with {status} {out!r}")
        elif run not in by_run:
            problems.append(f"run {run} printed Done. but has no message")
    left = [n for n in os.listdir(netmail) if fl.TEMPORARY.match(n)]
    left_bytes = sum(os.path.getsize(os.path.join(netmail, n)) for n in left)
    second_names = sum(1 for n in left
                       if os.stat(os.path.join(netmail, n)).st_nlink > 1)
    if stopping and left:
        problems.append(f"runs ended by a stopping signal left {left}")

    # Age the leftovers past 36 hours; one more run takes them, not a young
    # one.
    for name in left:
        fl.age(os.path.join(netmail, name), 36 * 3600 + 600)
    young = os.path.join(netmail, fl.YOUNG_TEMPORARY)
    with open(young, "wb") as f:
        f.write(b"a run still writing")
    last = subprocess.run([program, "", "Cleaner", "Sysop", "2:5020/200",
                           "after the kills"], input=b"", capture_output=True,
                          env=ENV)
    if last.returncode != 0 or last.stdout != b"Done.\n":
        problems.append(f"the run after the kills: {last.returncode} "
                        f"{last.stdout!r}")
    still = [n for n in os.listdir(netmail) if fl.TEMPORARY.match(n)]
    if still != [fl.YOUNG_TEMPORARY]:
        problems.append(f"after aging and one more run: temporary files {still}"
                        f" (want only the young {fl.YOUNG_TEMPORARY})")
    # Removing a stale name must leave the messages, hard links among them.
    for run, names in by_run.items():
        for name in names:
            path = os.path.join(netmail, name)
            if not os.path.exists(path) or messages.check(
                    name, fl.read(path), "after the cleanup") != run:
                problems.append(f"{name} of run {run} is gone or changed after "
                                "the cleanup")
    ignored = sum(1 for p in plans if p["ignored"])
    print(f"message runs, {'stopping signals' if stopping else 'SIGKILL'}"
          f"{', link fallback' if link_fallback else ''}: "
          f"{runs} started, {killed} ended by the signal"
          + (f" ({ignored} of them started with it ignored and went on)"
             if stopping else "") + ", "
          f"{reads} messages read as they appeared, "
          f"{sum(len(v) for v in by_run.values())} messages left and checked, "
          f"{len(left)} temporary files ({left_bytes} bytes) left by the kills"
          + (f" ({second_names} of them a second name of a message)"
             if second_names else "")
          + (f", {overflows} inotify overflows" if overflows else ""))
    return problems, runs, killed, reads + sum(len(v) for v in by_run.values())


def setup_worker(nota, trailer_tool, root, index, runs, rng, durations,
                 stopping):
    """Setup runs on one copy of the program, ended during the write-back
    by SIGKILL or, with `stopping`, by a random stopping signal. Returns
    problems, kills, leftover copies."""
    base = os.path.join(root, f"setup-{'stop' if stopping else 'kill'}{index}")
    netmail = os.path.join(base, "netmail")
    answers_dirs = [os.path.join(base, "a"), os.path.join(base, "b")]
    for d in answers_dirs + [netmail]:
        os.makedirs(d)
    program = fl.make_program(trailer_tool, nota, os.path.join(base, "bin"),
                              netmail, os.path.join(base, "sem"))
    pristine = fl.read(program)
    mode = os.stat(program).st_mode
    body = pristine[:-fl.TRAILER_SIZE]
    # Two sets of answers in turn, so that every run changes the trailer.
    answer_sets = [f"{d}\n2:5020/{200 + i}.{i + 1}\nnul\n".encode()
                   for i, d in enumerate(answers_dirs)]
    problems, kills = [], 0
    current = fl.trailer_of(program)
    dos = os.path.join(base, "bin", "nota-dos")
    for n in range(runs):
        answers = answer_sets[n % 2]
        # The bytes behind each NUL stay as the file has them, so the new
        # trailer is the current one with this run's answers over it.
        target = fl.trailer_after_setup(current, answers_dirs[n % 2], "",
                                        (2, 5020, 200 + n % 2, n % 2 + 1))
        start = time.monotonic()
        child = subprocess.Popen([dos, "/setup"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=ENV)
        child.stdin.write(answers)
        child.stdin.close()
        child.stdin = None
        spent = time.monotonic() - start
        time.sleep(max(0.0, rng.uniform(0, durations * 1.3) - spent))
        sig = rng.choice(STOPPING) if stopping else signal.SIGKILL
        child.send_signal(sig)
        out, err = child.communicate()
        if child.returncode == -sig:
            kills += 1
        elif child.returncode != 0:
            problems.append(f"setup run {n} ended with {child.returncode} "
                            f"{out[-80:]!r}")
        if err:
            problems.append(f"setup run {n}: standard error {err[:120]!r}")
        data = fl.read(program)
        trailer = data[-fl.TRAILER_SIZE:]
        if len(data) != len(pristine) or data[:-fl.TRAILER_SIZE] != body:
            problems.append(f"setup run {n}: the program file is not whole "
                            f"({len(data)} bytes)")
            break
        if trailer not in (current, target):
            problems.append(f"setup run {n}: neither the old nor the new "
                            "settings")
            break
        if child.returncode == 0 and trailer != target:
            problems.append(f"setup run {n} ended with 0 but kept the old "
                            "settings")
        if os.stat(program).st_mode != mode:
            problems.append(f"setup run {n}: the program lost its mode")
        usage = subprocess.run([program], capture_output=True,
                               stdin=subprocess.DEVNULL, env=ENV)
        if usage.returncode != 0 or not usage.stdout.startswith(b"Usage:\n"):
            problems.append(f"setup run {n}: the program no longer runs "
                            f"({usage.returncode})")
            break
        current = trailer
    bindir = os.path.dirname(program)
    left = [n for n in os.listdir(bindir) if fl.TEMPORARY.match(n)]
    if stopping and left:
        problems.append(f"setup runs ended by a stopping signal left {left}")
    for name in left:
        fl.age(os.path.join(bindir, name), 36 * 3600 + 600)
    with open(os.path.join(bindir, fl.YOUNG_TEMPORARY), "wb") as f:
        f.write(b"a setup still writing")
    last = subprocess.run([dos, "/setup"], input=answer_sets[0],
                          capture_output=True,
                          env=ENV)
    if last.returncode != 0:
        problems.append(f"the setup after the kills ended with "
                        f"{last.returncode} {last.stdout[-80:]!r}")
    still = [n for n in os.listdir(bindir) if fl.TEMPORARY.match(n)]
    if still != [fl.YOUNG_TEMPORARY]:
        problems.append(f"beside the program after aging and one more setup: "
                        f"{still} (want only the young {fl.YOUNG_TEMPORARY})")
    return problems, kills, len(left)


def killed_setups(nota, trailer_tool, root, runs, rng, jobs, stopping):
    # How long a whole setup run takes here, so that the kills spread over
    # it.
    probe = os.path.join(root, "probe-stop" if stopping else "probe-kill")
    os.makedirs(os.path.join(probe, "nm"))
    fl.make_program(trailer_tool, nota, os.path.join(probe, "bin"),
                    os.path.join(probe, "nm"), "")
    durations = []
    for _ in range(5):
        start = time.monotonic()
        subprocess.run([os.path.join(probe, "bin", "nota-dos"), "/setup"],
                       input=f"{probe}/nm\n\nnul\n".encode(),
                       capture_output=True, env=ENV, check=True)
        durations.append(time.monotonic() - start)
    duration = sorted(durations)[len(durations) // 2]
    workers = max(1, min(jobs, 8))
    share = [runs // workers + (1 if i < runs % workers else 0)
             for i in range(workers)]
    starts = [rng.randrange(1 << 30) for _ in range(workers)]
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        outcomes = list(pool.map(
            lambda i: setup_worker(nota, trailer_tool, root, i, share[i],
                                   random.Random(starts[i]), duration, stopping),
            range(workers)))
    problems = [p for o in outcomes for p in o[0]]
    kills = sum(o[1] for o in outcomes)
    left = sum(o[2] for o in outcomes)
    print(f"setup runs, {'stopping signals' if stopping else 'SIGKILL'}: "
          f"{runs} started, {kills} ended by the signal during a run of about "
          f"{duration * 1000:.1f} ms, {left} stale copies left beside the "
          "program")
    return problems, runs, kills


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--reader":
        return read_as_they_appear(sys.argv[2], sys.argv[3])
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    nota, trailer_tool = (os.path.abspath(p) for p in sys.argv[1:3])
    runs = int(os.environ.get("NOTA_KILL_RUNS", "300"))
    setup_runs = int(os.environ.get("NOTA_KILL_SETUP_RUNS", "100"))
    signal_runs = int(os.environ.get("NOTA_SIGNAL_RUNS", "200"))
    signal_setup_runs = int(os.environ.get("NOTA_SIGNAL_SETUP_RUNS", "50"))
    link_runs = int(os.environ.get("NOTA_LINK_KILL_RUNS", "200"))
    random_start = int(os.environ.get("NOTA_KILL_RANDOM", random.randrange(1 << 30)))
    jobs = max(2, fl.processors() * 2)
    # QUIT and XCPU end a run with a core dump; none is wanted here.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    rng = random.Random(random_start)
    root = fl.work_root("nota-kill-")
    try:
        problems, started, killed, checked = [], 0, 0, 0
        for count, stopping, link in ((runs, False, False),
                                      (signal_runs, True, False),
                                      (link_runs, False, True)):
            if link and shutil.which("strace") is None:
                print("skip: the link fallback runs need strace")
                continue
            more, n, k, c = killed_runs(nota, trailer_tool, root, count, rng,
                                        jobs, stopping, link)
            problems += more
            started, killed, checked = started + n, killed + k, checked + c
        setups = setup_kills = 0
        for count, stopping in ((setup_runs, False), (signal_setup_runs, True)):
            more, n, k = killed_setups(nota, trailer_tool, root, count, rng,
                                       jobs, stopping)
            problems += more
            setups, setup_kills = setups + n, setup_kills + k
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for p in problems[:40]:
        print("VIOLATION " + p)
    print(f"kill suite (random start {random_start}): {started + setups} runs, "
          f"{killed + setup_kills} ended by a signal, {checked} messages checked, "
          f"{len(problems)} violations")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
