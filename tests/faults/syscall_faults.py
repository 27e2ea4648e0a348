#!/usr/bin/env python3
"""Makes every system call of a NOTA run fail, one at a time, at each of its
occurrences, with the errors that call can return, and checks what the run
leaves behind.

A reference run under strace lists the calls. The program's own calls start
with the poll of the standard descriptors in the platform's constructor
(poll([{fd=0, ...); those before it belong
to the dynamic loader and are left out. Then each (call, occurrence, error)
is one case: `strace -e inject=CALL:error=ERRNO:when=N`, where N counts the
loader's calls of that name too. After each case:

  - standard error is empty, and the run ended by itself within 30 s;
  - the output is one of the program's own lines (or, when the fault hit
    that very write, nothing) and the exit status is the one that line
    goes with;
  - a new N.msg exists only when the status is 0, and then it is 8.msg (the
    directory holds 1.msg and 7.msg) with exactly the expected bytes: the
    reference message, its date field and MSGID serial allowed to differ
    but agreeing with each other, and its text cut where a failed read of
    standard input ended it; once it has its name the status stays 0, even
    when printing "Done." fails;
  - the serials' state, seeded a day ahead of the clock, holds the seeded
    serial or the next; the message has that next serial exactly when the
    state holds it, and otherwise the clock's (a failed call of the state
    file is harmless);
  - a failed flush (fsync) of the message file or of the setup copy never
    ends with the message written or the settings replaced; a failed flush
    of the directory afterwards changes nothing;
  - no temporary file of the run is left, unless the fault was in the call
    that removes it;
  - the prepared files are untouched: other messages, a young temporary file and
    names that are not ours are never removed;
  - after a setup run the program file is the old one or the one with the
    new settings, byte for byte, keeps its mode and its extended attributes
    and still runs.

Each configuration's reference run also shows, by the order of its calls,
that the file being named (the message, or setup's copy) was flushed after
its last write and before it got its name, and its directory after that
and before the answer ("Done.", or the end of a setup run); the same run
with every fsync and fdatasync made a no-op must be seen to lack them.

Configurations: both editions with a short text and a 64 KiB one, the link
fallback (renameat2 failing with ENOSYS, and with EINVAL), the copy
fallback (renameat2 and link both refused, two ways), `nota-dos /setup`
with three answers, once more on a program that carries an access control
list, a user attribute and (as root) capabilities, `nota-settings --set`
with the same three values (its refusal of a value, status 3, is one more
ending), and the cleanups: a run whose fsync fails and a setup whose
rename fails, each with every call of its cleanup failing in turn.
Cases run in parallel, one sandbox per worker.

Usage: syscall_faults.py NOTA TRAILER_TOOL NOTA_SETTINGS
Environment: NOTA_FAULTS_JOBS (default: the number of processors),
NOTA_FAULTS_EVERY=N runs every Nth case only (default 1: all of them),
NOTA_FAULTS_LOG=FILE writes one line per case: configuration, call,
error, exit status and output.
Exit status: 0 without violations, 1 with, 77 when strace is missing
(outside CI)."""

import concurrent.futures
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import threading

# The shared module sits beside the scripts; no cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as fl  # noqa: E402

ARGS = ["P", "Alice Sender", "Bob Receiver", "2:5020/200.7", "Fault case"]

# The errors each call can return, of those that matter to a writer:
# ENOSPC, EIO, EDQUOT, EINTR, EAGAIN, ENOMEM, EXDEV, ENOSYS. Every call
# also gets ENOSYS, which a seccomp filter or an old kernel can return for
# any of them.
ERRORS = {
    "read": ["EIO", "EINTR", "EAGAIN"],
    "pread64": ["EIO", "EINTR"],
    "pwrite64": ["ENOSPC", "EDQUOT", "EIO", "EINTR"],
    "write": ["ENOSPC", "EDQUOT", "EIO", "EINTR", "EAGAIN"],
    "openat": ["ENOSPC", "EDQUOT", "EIO", "EINTR", "ENOMEM", "EMFILE"],
    "open": ["ENOSPC", "EDQUOT", "EIO", "EINTR", "ENOMEM", "EMFILE"],
    "close": ["EIO", "EINTR", "ENOSPC", "EDQUOT"],
    "fsync": ["EIO", "ENOSPC", "EDQUOT", "EINTR"],
    "fdatasync": ["EIO", "ENOSPC", "EDQUOT", "EINTR"],
    "renameat2": ["ENOSPC", "EDQUOT", "EIO", "EXDEV", "EINVAL", "ENOMEM",
                  "EPERM"],
    "rename": ["ENOSPC", "EDQUOT", "EIO", "EXDEV", "ENOMEM", "EPERM"],
    "renameat": ["ENOSPC", "EDQUOT", "EIO", "EXDEV", "ENOMEM", "EPERM"],
    "link": ["ENOSPC", "EDQUOT", "EIO", "EXDEV", "ENOMEM", "EPERM",
             "EOPNOTSUPP"],
    "linkat": ["ENOSPC", "EDQUOT", "EIO", "EXDEV", "ENOMEM", "EPERM",
               "EOPNOTSUPP"],
    "unlink": ["EIO", "ENOMEM", "EPERM"],
    "unlinkat": ["EIO", "ENOMEM", "EPERM"],
    "getdents64": ["EIO", "ENOMEM"],
    "chdir": ["EIO", "ENOMEM", "EACCES"],
    "fchdir": ["EIO", "ENOMEM", "EACCES"],
    "newfstatat": ["EIO", "ENOMEM"],
    "fstat": ["EIO", "ENOMEM"],
    "lstat": ["EIO", "ENOMEM"],
    "stat": ["EIO", "ENOMEM"],
    "statx": ["EIO", "ENOMEM"],
    "readlink": ["EIO", "ENOMEM"],
    "lseek": ["EIO"],
    "utimensat": ["EIO", "ENOSPC", "EDQUOT", "EINTR", "EPERM"],
    "flock": ["EINTR", "ENOMEM", "ENOLCK", "EAGAIN"],
    "fchmod": ["EIO", "ENOSPC", "EPERM"],
    "fchown": ["EIO", "EPERM"],
    "flistxattr": ["EIO", "ENOMEM", "ERANGE"],
    "fgetxattr": ["EIO", "ENOMEM", "ERANGE", "ENODATA"],
    "fsetxattr": ["ENOSPC", "EDQUOT", "EIO", "EPERM", "EOPNOTSUPP"],
    "fremovexattr": ["EIO", "EPERM", "EOPNOTSUPP"],
    "fcntl": ["EBADF", "EINTR"],
    "rt_sigaction": ["EINVAL"],
    "rt_sigprocmask": ["EINVAL"],
    "brk": ["ENOMEM"],
    "mmap": ["ENOMEM"],
    "munmap": ["ENOMEM"],
    "mprotect": ["ENOMEM"],
    "poll": ["EINTR", "ENOMEM"],
    "ppoll": ["EINTR", "ENOMEM"],
}
DEFAULT_ERRORS = ["EIO"]
# The program's first call of its own: the platform's poll of the standard
# descriptors.
PROGRAM_START = "poll([{fd=0, events=0}"
# Calls whose failure can't be survived by any program, or that never
# return.
NOT_INJECTED = {"exit_group", "exit", "rt_sigreturn", "execve"}


def errors_for(call):
    return sorted(set(ERRORS.get(call, DEFAULT_ERRORS)) | {"ENOSYS"})


class Config:
    def __init__(self, name, edition, text=None, base=(), setup=False,
                 status=0, attributes=False, settings_tool=False):
        self.name = name
        self.edition = edition
        # nota-settings --set instead of the dialog, with the same values.
        self.settings_tool = settings_tool
        self.text = text
        self.base = list(base)  # (call, errno) failing at every occurrence
        self.setup = setup
        self.status = status  # of the run without the case's fault
        self.attributes = attributes  # the program carries PROGRAM_ATTRIBUTES


def text_of(size, random_start):
    """Lines of varied length (some longer than one read of the copy),
    bytes 0x20 to 0x7E and 0x80 to 0xFF, no CR, 0x1A or NUL."""
    rng = random.Random(random_start)
    alphabet = bytes(range(0x20, 0x7F)) + bytes(range(0x80, 0x100))
    out = bytearray()
    while len(out) < size:
        line = bytes(rng.choice(alphabet) for _ in range(rng.choice(
            [0, 1, 12, 40, 78, 79, 80, 150, 300])))
        out += line + b"\n"
    out = out[:size - 1] + b"\n"
    return bytes(out)


SHORT = b"Hello Bob,\n\nthe fault suite says hello.\n"
LONG = text_of(64 * 1024, 1)

CONFIGS = [
    Config("OS/2 edition, short text", "nota", SHORT),
    Config("OS/2 edition, 64 KiB text", "nota", LONG),
    Config("DOS edition, short text", "nota-dos", SHORT),
    Config("DOS edition, 64 KiB text", "nota-dos", LONG),
    Config("link fallback (renameat2 ENOSYS)", "nota", SHORT,
           base=[("renameat2", "ENOSYS")]),
    Config("link fallback (renameat2 EINVAL), 64 KiB", "nota-dos", LONG,
           base=[("renameat2", "EINVAL")]),
    Config("copy fallback (renameat2 ENOSYS, linkat EPERM)", "nota", LONG,
           base=[("renameat2", "ENOSYS"), ("linkat", "EPERM")]),
    Config("copy fallback (renameat2 EINVAL, linkat EOPNOTSUPP)", "nota-dos",
           SHORT, base=[("renameat2", "EINVAL"), ("linkat", "EOPNOTSUPP")]),
    # The cleanup after a failed write, with its own calls failing.
    Config("write failure (fsync EIO)", "nota-dos", SHORT,
           base=[("fsync", "EIO")], status=5),
    Config("setup", "nota-dos", setup=True),
    Config("setup, a program with extended attributes", "nota-dos",
           setup=True, attributes=True),
    Config("nota-settings --set", "nota", setup=True, settings_tool=True),
    # The cleanup after a failed write-back, with its own calls failing.
    Config("setup, replacing fails (rename EXDEV)", "nota-dos", setup=True,
           base=[("rename", "EXDEV")], status=1),
]

SETUP_ORIGIN = (2, 5020, 100, 7)


def access_control_list(entries):
    """An access control list as the kernel stores it in
    system.posix_acl_access: version 2, then (tag, permissions, id) for
    each entry, little-endian, in the order of their tags."""
    return struct.pack("<I", 2) + b"".join(
        struct.pack("<HHI", tag, perms, ident) for tag, perms, ident in entries)


NO_ID = 0xFFFFFFFF
# user::rwx user:nobody:rw- group::r-x mask::rwx other::r-x, and a user
# attribute; capabilities (cap_net_bind_service, effective) only where we
# run as root, who alone may give them.
PROGRAM_ATTRIBUTES = {
    "system.posix_acl_access": access_control_list([
        (0x01, 7, NO_ID), (0x02, 6, 65534), (0x04, 5, NO_ID),
        (0x10, 7, NO_ID), (0x20, 5, NO_ID)]),
    "user.origin": b"built by the fault suite",
}
if os.geteuid() == 0:
    PROGRAM_ATTRIBUTES["security.capability"] = struct.pack(
        "<5I", 0x02000001, 1 << 10, 0, 0, 0)


def attributes_of(path):
    return {name: os.getxattr(path, name) for name in os.listxattr(path)}

LINE = re.compile(r"^\d+\s+(\w+)\((.*)$")
WRITE_STDOUT = re.compile(r'^write\(1, "((?:[^"\\]|\\.)*)"(\.\.\.)?, \d+\)\s+= ')
READ_RESULT = re.compile(r"^read\((\d+), .*\)\s+= (-?\d+)")
OPENED = re.compile(r"^openat\([^,]+, \"[^\"]*\", ([A-Z_|]+)[^)]*\)\s+= (\d+)")
FSYNC = re.compile(r"^fsync\((\d+)\)")
# nota-settings' line for a refused value.
REFUSED = re.compile(rb"^(netmail directory|semaphore path|origin address) "
                     rb".*: [a-z0-9' ]+\n$")
UNLINK_ARG = re.compile(r'^unlink(?:at\([^,]+, |\()"([^"]*)"')
# Calls for the order of flushes: an opening (any directory descriptor),
# a data write, a flush, a naming of one file by another name, and the
# answer (the run's last line, or its end).
OPENING = re.compile(r'^open(?:at)?\((?:[^,]+, )?"([^"]*)", ([A-Z_|]+).*\)\s+= (\d+)$')
DATA_WRITE = re.compile(r"^(?:write|pwrite64|writev|pwritev2?)\((\d+), |"
                        r"^copy_file_range\(\d+, [^,]+, (\d+), |"
                        r"^sendfile(?:64)?\((\d+), ")
FLUSH = re.compile(r"^f(?:data)?sync\((\d+)\)\s+= 0$")
CLOSED = re.compile(r"^close\((\d+)\)")
NAMING = re.compile(r'^(?:rename|renameat2?|link|linkat)\((?:[^,"]+, )?"([^"]*)", '
                    r'(?:[^,"]+, )?"([^"]*)".*\)\s+= 0$')


def unescape(text):
    """A string as strace prints it (C escapes, octal for the rest)."""
    out, i = bytearray(), 0
    simple = {"n": 10, "t": 9, "r": 13, "v": 11, "f": 12, '"': 34, "\\": 92}
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode("latin-1")
            i += 1
            continue
        nxt = text[i + 1]
        if nxt in simple:
            out.append(simple[nxt])
            i += 2
        elif nxt == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            j = i + 1
            while j < len(text) and j < i + 4 and text[j] in "01234567":
                j += 1
            out.append(int(text[i + 1:j], 8))
            i = j
    return bytes(out)


class Sandbox:
    """One worker's directories and its copy of the program."""

    def __init__(self, root, index, nota, trailer_tool, settings_tool):
        self.settings_tool = settings_tool
        self.dir = os.path.join(root, f"w{index:02d}")
        self.netmail = os.path.join(self.dir, "netmail")
        self.answer_dir = os.path.join(self.dir, "nm2")
        self.semaphore = os.path.join(self.dir, "sem")
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.answer_dir)
        self.program = fl.make_program(trailer_tool, nota, self.bin,
                                       self.netmail, self.semaphore)
        self.pristine = os.path.join(self.dir, "nota.pristine")
        shutil.copy2(self.program, self.pristine)
        self.old_trailer = fl.trailer_of(self.program)
        self.new_trailer = fl.trailer_after_setup(
            self.old_trailer, self.answer_dir, "", SETUP_ORIGIN)
        self.stdin = os.path.join(self.dir, "stdin")
        self.trace = os.path.join(self.dir, "trace")
        self.seeds_bin = {"nota", "nota-dos", fl.STALE_TEMPORARY,
                          fl.YOUNG_TEMPORARY}

    def reset(self, config):
        self.seeded = fl.seed_netmail(self.netmail)
        if os.path.exists(self.semaphore):
            os.remove(self.semaphore)
        with open(self.stdin, "wb") as f:
            f.write(config.text if not config.setup else
                    f"{self.answer_dir}\n2:5020/100.7\nnul\n".encode())
        # A setup run may have changed the program; a message run needs
        # the settings it started with.
        if config.setup or fl.trailer_of(self.program) != self.old_trailer:
            for name in os.listdir(self.bin):
                if fl.TEMPORARY.match(name):
                    os.remove(os.path.join(self.bin, name))
            os.remove(self.program)
            # In a child process: a copy written here would be open for
            # writing in every child that another worker forks meanwhile,
            # until its exec, and a start of the program in that moment
            # would fail with "Text file busy".
            subprocess.run(["cp", "--preserve=mode,timestamps", "--",
                            self.pristine, self.program], check=True)
            for name in (fl.STALE_TEMPORARY, fl.YOUNG_TEMPORARY):
                with open(os.path.join(self.bin, name), "wb") as f:
                    f.write(b"partial copy")
            fl.age(os.path.join(self.bin, fl.STALE_TEMPORARY), fl.STALE_AGE)
            if config.attributes:
                for name, value in PROGRAM_ATTRIBUTES.items():
                    os.setxattr(self.program, name, value)
        # What a setup run must leave on the program, whatever happens.
        self.program_mode = os.stat(self.program).st_mode
        self.program_attributes = attributes_of(self.program)

    def run(self, config, injections, trace_set, size=32):
        command = ["strace", "-f", "-qq", "-s", str(size), "-o", self.trace]
        if trace_set is not None:
            command += ["-e", "trace=" + ",".join(sorted(trace_set))]
        for call, err, when in injections:
            injection = f"inject={call}:" + (
                err if err.startswith("retval=") else f"error={err}")
            if when is not None:
                injection += f":when={when}"
            command += ["-e", injection]
        program = os.path.join(self.bin, config.edition)
        args = ["/setup"] if config.setup else ARGS
        if config.settings_tool:
            program = self.settings_tool
            args = ["--set", f"netmail={self.answer_dir}",
                    "origin=2:5020/100.7", "semaphore=nul", self.program]
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
               "LC_ALL": "C"}
        with open(self.stdin, "rb") as stdin:
            try:
                done = subprocess.run(command + ["--", program] + args,
                                      stdin=stdin, capture_output=True,
                                      env=env, cwd=self.dir, timeout=30)
                return done.returncode, done.stdout, done.stderr
            except subprocess.TimeoutExpired as expired:
                return None, expired.stdout or b"", expired.stderr or b""


class Reference:
    """What a run without the case's fault does."""

    def __init__(self, sandbox, config):
        sandbox.reset(config)
        self.dir = sandbox.dir
        base = [(c, e, None) for c, e in config.base]
        self.status, self.out, self.err = sandbox.run(config, base, None,
                                                      size=4096)
        with open(sandbox.trace, encoding="latin-1") as f:
            lines = f.read().splitlines()
        self.problems = []
        if self.status != config.status or self.err:
            self.problems.append(f"reference run: status {self.status}, "
                                 f"stderr {self.err!r}, output {self.out!r}")
        self.message = None
        # The run's own listing (or setup's, beside the program) takes a
        # temporary file 40 hours old along, and nothing else.
        where = sandbox.bin if config.setup else sandbox.netmail
        if os.path.exists(os.path.join(where, fl.STALE_TEMPORARY)):
            self.problems.append("reference run: the stale temporary file "
                                 f"{fl.STALE_TEMPORARY} is still there")
        if not os.path.exists(os.path.join(where, fl.YOUNG_TEMPORARY)):
            self.problems.append("reference run: the young temporary file "
                                 f"{fl.YOUNG_TEMPORARY} was removed")
        if config.setup:
            if (fl.trailer_of(sandbox.program) == sandbox.new_trailer) != \
                    (config.status == 0):
                self.problems.append("reference setup run: the trailer is "
                                     "not what its exit status says")
        elif config.status == 0:
            path = os.path.join(sandbox.netmail, "8.msg")
            self.message = fl.read(path) if os.path.exists(path) else b""
            problems = fl.message_problems(self.message, self.message,
                                           fl.expected_text(config.text),
                                           counted_serials(sandbox))
            if problems or self.out != b"Done.\n":
                self.problems.append(f"reference run: 8.msg {problems}, "
                                     f"output {self.out!r}")
        elif fl.new_names(sandbox.netmail, fl.seed_names()) != [] or \
                output_lines(sandbox, config, 8).get(self.out) != config.status:
            self.problems.append(f"reference run: {self.out!r}, files "
                                 f"{fl.new_names(sandbox.netmail, fl.seed_names())}")
        calls = []
        for line in lines:
            m = LINE.match(line)
            if m:
                calls.append((m.group(1), m.group(1) + "(" + m.group(2)))
        start = next((i for i, (_, text) in enumerate(calls)
                      if text.startswith(PROGRAM_START)), None)
        if start is None:
            self.problems.append(f"no {PROGRAM_START} in the reference trace")
            start = len(calls)
        before = {}
        for name, _ in calls[:start]:
            before[name] = before.get(name, 0) + 1
        # Each of the program's calls: name, its `when` number, its text and,
        # for reads of standard input, the bytes read before it.
        self.occurrences = []
        seen = dict(before)
        consumed = 0
        stdout_writes = []
        opened = {}  # descriptor: "dir" or "file", as last opened
        for name, text in calls[start:]:
            seen[name] = seen.get(name, 0) + 1
            entry = {"call": name, "when": seen[name], "text": text,
                     "consumed": None, "stdout": None, "fsync_of": None}
            m = OPENED.match(text)
            if m:
                opened[int(m.group(2))] = \
                    "dir" if "O_DIRECTORY" in m.group(1) else "file"
            m = FSYNC.match(text)
            if m:
                entry["fsync_of"] = opened.get(int(m.group(1)))
            m = READ_RESULT.match(text)
            if m and m.group(1) == "0":
                entry["consumed"] = consumed
                consumed += max(int(m.group(2)), 0)
            m = WRITE_STDOUT.match(text)
            if m:
                entry["stdout"] = len(stdout_writes)
                stdout_writes.append(unescape(m.group(1)))
            self.occurrences.append(entry)
        self.stdout_writes = stdout_writes
        # A run that ends as it should must have flushed what it named; and
        # the same run with every flush a no-op (as in a build without
        # them) must be seen to lack them.
        if self.status == 0:
            self.problems += [
                "reference run: " + p for p in flush_order_problems(
                    [text for _, text in calls[start:]], config.setup)]
            sandbox.reset(config)
            sandbox.run(config, base + [("fsync,fdatasync", "retval=0", None)],
                        None, size=4096)
            with open(sandbox.trace, encoding="latin-1") as f:
                unflushed = [m.group(1) + "(" + m.group(2) for m in
                             map(LINE.match, f.read().splitlines()) if m]
            if not flush_order_problems(unflushed, config.setup):
                self.problems.append("with every flush a no-op, the order "
                                     "of the calls shows no flush missing")
        if b"".join(stdout_writes) != self.out:
            self.problems.append("reference trace does not account for the "
                                 "output")
        self.base_calls = {c for c, _ in config.base}
        # A configuration's fault must meet a call of the run, or the
        # configuration tests nothing of its own.
        made = {name for name, _ in calls[start:]}
        for call in sorted(self.base_calls - made):
            self.problems.append(f"reference run: no {call} call for the "
                                 "configuration's fault")


def flush_order_problems(calls, setup):
    """What the order of a reference run's calls says of its durability:
    the file that gets its name (the message, or setup's copy of the
    program) is flushed after its last write and before it is named, and
    the directory that holds the name is flushed after the naming and
    before the answer: "Done." for a message, the end of the run for
    setup. `calls` are the program's calls as strace printed them."""
    opened = {}   # descriptor: (path, is a directory)
    flushed = {}  # path: whether flushed since its last write
    named_at = None
    naming = None
    answer_at = None
    directory_flushed = False
    for index, text in enumerate(calls):
        if named_at is not None and (
                text.startswith('write(1, "Done.') if not setup else
                text.startswith("exit_group(")):
            answer_at = index
            break
        m = OPENING.match(text)
        if m:
            opened[int(m.group(3))] = (m.group(1), "O_DIRECTORY" in m.group(2))
            continue
        m = CLOSED.match(text)
        if m:
            opened.pop(int(m.group(1)), None)
            continue
        m = DATA_WRITE.match(text)
        if m:
            fd = int(next(g for g in m.groups() if g is not None))
            if fd in opened and not opened[fd][1]:
                flushed[opened[fd][0]] = False
            continue
        m = FLUSH.match(text)
        if m:
            fd = int(m.group(1))
            if fd in opened and not opened[fd][1]:
                flushed[opened[fd][0]] = True
            elif fd in opened and named_at is not None:
                directory_flushed = True
            continue
        m = NAMING.match(text)
        if m and named_at is None and \
                fl.TEMPORARY.match(os.path.basename(m.group(1))):
            named_at, naming = index, (m.group(1), m.group(2))
            if not flushed.get(m.group(1), False):
                return [f"{m.group(1)} is named {m.group(2)} without a "
                        "flush after its last write"]
    if named_at is None:
        return ["no temporary file was named"]
    if answer_at is None:
        return ["no answer after the naming"]
    if not directory_flushed:
        return [f"no flush of a directory between naming {naming[1]} and "
                "the answer"]
    return []


def program_names(sandbox, config):
    """The program file as the kernel names it, and, where the kernel
    can't tell, the name it was started under."""
    return [sandbox.program, os.path.join(sandbox.bin, config.edition)]


def output_lines(sandbox, config, number):
    """Every line the program may end with, and its exit status."""
    msg = f"{number}.msg"
    lines = {
        b"Done.\n": 0,
        f"ERROR: Can't create {msg}!\n".encode(): 4,
        f"ERROR: Can't change to {sandbox.netmail}!\n".encode(): 4,
        f"ERROR: Can't read {sandbox.netmail}!\n".encode(): 4,
        f"ERROR writing to {msg}!\nMaybe disk full.\n".encode(): 5,
        b"ERROR: Not enough memory!\n": 5,
    }
    for name in program_names(sandbox, config):
        lines[f"Can't open {name}!\n".encode()] = 5
        lines[f"Bad {name}!\n".encode()] = 5
    return lines


def fsync_problems(entry, status, ref_status, written):
    """A file whose flush to disk failed may not be on the disk: the run
    must not count it as written. The directory's flush comes after the
    file has its name, and its failure changes nothing."""
    if entry["fsync_of"] == "file" and written:
        return ["the flush of the file failed, but the run counts it as "
                "written"]
    if entry["fsync_of"] == "dir" and (status != ref_status or
                                       written != (ref_status == 0)):
        return ["the flush of the directory failed and changed the result "
                f"(exit status {status})"]
    return []


def counted_serials(sandbox):
    """The serial a run takes that keeps the serials' state, which is
    seeded ahead of the clock."""
    return {(sandbox.seeded + 1) % 2**32}


def serial_problems(sandbox, written):
    """The serials' state after a run: the seeded serial, or the next when
    the run kept it; and then, and only then, its message has that one.
    A run whose state calls failed takes the clock's."""
    state = fl.serial_state(sandbox.netmail)
    counted = (sandbox.seeded + 1) % 2**32
    if state not in (sandbox.seeded, counted):
        return [f"the serials' state holds {state!r}, neither the seeded "
                "serial nor the next"]
    if written:
        serial = fl.message_serial(fl.read(os.path.join(sandbox.netmail,
                                                        "8.msg")))
        if (serial == counted) != (state == counted):
            return [f"8.msg has the serial {serial:08X}, but the state "
                    f"holds {state:08X}"]
    return []


def leftover_problems(directory, prepared, entry, tolerated):
    """Temporary files a run left in `directory`."""
    problems = []
    for name in fl.new_names(directory, prepared):
        if not fl.TEMPORARY.match(name):
            continue
        m = UNLINK_ARG.match(entry["text"])
        if entry["call"] in ("unlink", "unlinkat") and m and \
                fl.TEMPORARY.match(os.path.basename(m.group(1))):
            tolerated.append(name)
        else:
            problems.append(f"temporary file {name} left behind")
    return problems


def check_message_case(sandbox, config, ref, entry, err_name, result):
    status, out, err = result
    problems, tolerated = [], []
    if status is None:
        return ["did not end within 30 s"], tolerated
    if err:
        problems.append(f"standard error: {err[:200]!r}")
    lines = output_lines(sandbox, config, 8)
    faulted_stdout = entry["stdout"] is not None
    if out in lines:
        if lines[out] != status:
            problems.append(f"printed {out!r} but exit status {status}")
    elif not (out == b"" and faulted_stdout):
        problems.append(f"output {out!r} is none of the program's lines "
                        f"(exit status {status})")
    new = [n for n in fl.new_names(sandbox.netmail, fl.seed_names())
           if fl.MESSAGE.search(n)]
    if status == 0 and out in (b"Done.\n", b"") and ref.message is None:
        problems.append(f"exit status 0 and {out!r}, though the fault of the "
                        "configuration fails every run")
    elif status == 0 and out in (b"Done.\n", b""):
        if new != ["8.msg"]:
            problems.append(f"exit status 0, but new messages {new}")
        else:
            text = fl.expected_text(config.text)
            if entry["consumed"] is not None and err_name not in ("EINTR",
                                                                  "EAGAIN"):
                text = fl.text_after_failed_read(config.text,
                                                 entry["consumed"])
            data = fl.read(os.path.join(sandbox.netmail, "8.msg"))
            for p in fl.message_problems(data, ref.message, text,
                                         counted_serials(sandbox)):
                problems.append("8.msg: " + p)
    elif new:
        problems.append(f"exit status {status}, but new messages {new}")
    if faulted_stdout and (status != ref.status or
                           (ref.status == 0 and new != ["8.msg"])):
        problems.append("a failed write of the last line changed the result")
    problems += fsync_problems(entry, status, ref.status,
                               new == ["8.msg"] and status == 0)
    problems += leftover_problems(sandbox.netmail, fl.seed_names(), entry,
                                  tolerated)
    problems += serial_problems(sandbox, status == 0 and new == ["8.msg"])
    fl.check_seeds(sandbox.netmail, problems)
    return problems, tolerated


def check_setup_case(sandbox, config, ref, entry, err_name, result):
    status, out, err = result
    problems, tolerated = [], []
    if status is None:
        return ["did not end within 30 s"], tolerated
    if err:
        problems.append(f"standard error: {err[:200]!r}")
    # The prompts name the sandbox's own directories. A failing reference
    # run ends with its error line.
    writes = [w.replace(ref.dir.encode(), sandbox.dir.encode())
              for w in ref.stdout_writes]
    if ref.status != 0:
        writes = writes[:-1]
    prompts = [b"".join(writes)]
    faulted = entry["stdout"]
    line_may_be_missing = faulted is not None and faulted == len(writes) and \
        ref.status != 0
    if faulted is not None and faulted < len(writes):
        del writes[faulted]
        prompts.append(b"".join(writes))
    names = program_names(sandbox, config)
    cant_opens = [f"Can't open {name}!\n".encode() for name in names]
    bads = [f"Bad {name}!\n".encode() for name in names]
    trailer = None
    try:
        data = fl.read(sandbox.program)
        pristine = fl.read(sandbox.pristine)
        if len(data) != len(pristine) or \
                data[:-fl.TRAILER_SIZE] != pristine[:-fl.TRAILER_SIZE]:
            problems.append("the program file is not whole")
        trailer = data[-fl.TRAILER_SIZE:]
        if os.stat(sandbox.program).st_mode != sandbox.program_mode:
            problems.append("the program file lost its mode")
        if attributes_of(sandbox.program) != sandbox.program_attributes:
            problems.append("the program file lost its extended attributes: "
                            f"{sorted(attributes_of(sandbox.program))}")
    except OSError as e:
        problems.append(f"the program file is gone: {e}")
    new = trailer == sandbox.new_trailer
    if trailer not in (sandbox.old_trailer, sandbox.new_trailer):
        problems.append("the trailer holds neither the old nor the new settings")
    if status == 0:
        if out not in prompts:
            problems.append(f"exit status 0 after {out!r}")
        if not new:
            problems.append("exit status 0, but the old settings")
    elif status in (1, 2):
        lines = cant_opens if status == 1 else bads
        if not any(out == p + line for p in prompts for line in lines) and \
                not (line_may_be_missing and out in prompts):
            problems.append(f"exit status {status} after {out!r}")
        if new:
            problems.append(f"exit status {status}, but the new settings")
    elif status == 5:
        # nota's loader ends a setup run with 5; nota-settings' loader with
        # setup's 1 or 2, and only a lack of memory with 5.
        endings = [b"ERROR: Not enough memory!\n"] if config.settings_tool \
            else cant_opens + bads
        if out not in endings + [b""]:
            problems.append(f"exit status 5 after {out!r}")
        if new:
            problems.append("exit status 5, but the new settings")
    elif status == 3 and config.settings_tool:
        if not REFUSED.match(out) or new:
            problems.append(f"exit status 3 after {out!r} "
                            f"({'new' if new else 'old'} settings)")
    elif status == 6 and not config.settings_tool:
        if b"!" in out or new:
            problems.append(f"exit status 6 after {out!r} "
                            f"({'new' if new else 'old'} settings)")
    else:
        problems.append(f"exit status {status} after {out!r}")
    if not problems:
        usage = subprocess.run([sandbox.program], capture_output=True,
                               stdin=subprocess.DEVNULL)
        if usage.returncode != 0 or not usage.stdout.startswith(b"Usage:\n"):
            problems.append(f"the program no longer runs: {usage.returncode} "
                            f"{usage.stdout[:60]!r}")
    problems += fsync_problems(entry, status, ref.status, new and status == 0)
    problems += leftover_problems(sandbox.bin, sandbox.seeds_bin | {
        "nota.pristine"}, entry, tolerated)
    if fl.new_names(sandbox.netmail, fl.seed_names()):
        problems.append("setup wrote into the netmail directory")
    for name in (fl.YOUNG_TEMPORARY,):
        if not os.path.exists(os.path.join(sandbox.bin, name)):
            problems.append(f"{name} beside the program was removed")
    return problems, tolerated


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    # The runs start in sandboxes of their own: paths relative to here
    # would name nothing there.
    nota, trailer_tool, settings_tool = (os.path.abspath(p)
                                         for p in sys.argv[1:4])
    fl.need("strace")
    probe = os.path.join(fl.work_root("nota-faults-probe-"), "probe")
    try:
        open(probe, "wb").close()
        for name, value in PROGRAM_ATTRIBUTES.items():
            os.setxattr(probe, name, value)
    except OSError as e:
        fl.check_skip_or_fail(f"no extended attributes in {probe}: {e}")
    finally:
        shutil.rmtree(os.path.dirname(probe), ignore_errors=True)
    jobs = int(os.environ.get("NOTA_FAULTS_JOBS", fl.processors()))
    every = max(1, int(os.environ.get("NOTA_FAULTS_EVERY", "1")))
    root = fl.work_root("nota-faults-")
    keep = bool(os.environ.get("NOTA_FAULTS_KEEP"))
    try:
        sandboxes = [Sandbox(root, i, nota, trailer_tool, settings_tool)
                     for i in range(jobs)]
        free = list(sandboxes)
        lock = threading.Lock()
        failures = []
        cases = []
        occurrences = 0
        for config in CONFIGS:
            ref = Reference(sandboxes[0], config)
            if ref.problems:
                failures.append((config.name, "reference", ref.problems, b"",
                                 b"", ""))
                continue
            for entry in ref.occurrences:
                if entry["call"] in NOT_INJECTED or \
                        entry["call"] in ref.base_calls:
                    continue
                occurrences += 1
                for err_name in errors_for(entry["call"]):
                    cases.append((config, ref, entry, err_name))
        cases = cases[::every]

        def run_case(case):
            config, ref, entry, err_name = case
            with lock:
                sandbox = free.pop()
            try:
                sandbox.reset(config)
                injections = [(c, e, None) for c, e in config.base]
                injections.append((entry["call"], err_name, entry["when"]))
                trace_set = {entry["call"]} | ref.base_calls
                result = sandbox.run(config, injections, trace_set)
                check = check_setup_case if config.setup else check_message_case
                problems, tolerated = check(sandbox, config, ref, entry,
                                            err_name, result)
                with open(sandbox.trace, encoding="latin-1") as f:
                    trace = f.read()
                injected = sum(1 for line in trace.splitlines()
                               if line.endswith("(INJECTED)") and
                               LINE.match(line) and
                               LINE.match(line).group(1) == entry["call"])
                if injected != 1:
                    problems.append(f"the fault was injected {injected} times")
                return problems, tolerated, result, trace
            finally:
                with lock:
                    free.append(sandbox)

        tolerated_count = 0
        endings = {}
        log = open(os.environ["NOTA_FAULTS_LOG"], "w") \
            if os.environ.get("NOTA_FAULTS_LOG") else None
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            for case, (problems, tolerated, result, trace) in zip(
                    cases, pool.map(run_case, cases)):
                config, ref, entry, err_name = case
                tolerated_count += len(tolerated)
                endings[result[0]] = endings.get(result[0], 0) + 1
                if log:
                    log.write(f"{config.name}\t{entry['text'][:100]}\t"
                              f"#{entry['when']}\t{err_name}\t{result[0]}\t"
                              f"{result[1][-60:]!r}\n")
                if problems:
                    failures.append((config.name,
                                     f"{entry['text'][:90]} #{entry['when']}"
                                     f" -> {err_name}", problems, result[1],
                                     result[2], trace))
        if log:
            log.close()
        for name, what, problems, out, err, trace in failures[:25]:
            print(f"VIOLATION {name}: {what}")
            for p in problems:
                print(f"  # {p}")
            if out:
                print(f"  # output: {out[:300]!r}")
            tail = trace.splitlines()[-12:]
            for line in tail:
                print(f"  # | {line[:160]}")
        for name, what, problems, out, err, trace in failures[25:]:
            print(f"VIOLATION {name}: {what}: {'; '.join(problems)}")
        print("exit statuses of the cases: " + ", ".join(
            f"{status}: {count}" for status, count in
            sorted(endings.items(), key=lambda item: str(item[0]))))
        print(f"syscall faults: {len(CONFIGS)} configurations, "
              f"{occurrences} call occurrences, {len(cases)} cases, "
              f"{len(failures)} violations"
              + (f" ({tolerated_count} cases left a temporary file whose "
                 "removal was the failed call)" if tolerated_count else ""))
        return 1 if failures else 0
    finally:
        if keep:
            print(f"kept {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
