"""What the Python suites share (the fault suites beside it and the
shares suite): their report lines and the rule for what a machine lacks,
copies of the finished program with settings of their own (made by the
trailer tool), crashmail nodes (made by tests/lib.sh, where the shell
suites get theirs), the netmail directory's starting contents, the checks
every suite makes on what a run leaves behind, and the model of the
trailer a setup writes, which does not share the program's code."""

import calendar
import ctypes
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

TRAILER_SIZE = 170
HEADER_SIZE = 190
DATE_OFFSET, DATE_SIZE = 144, 20
ORIGIN = "2:5020/100"

SKIP = 77
LIB_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                      "lib.sh")

# The files every netmail directory starts with. 1.msg keeps crashmail's
# high-water mark (it never exports that message); 7.msg leaves a gap, so a
# run that misses the listing would pick a number below 8.
SEED_MESSAGES = {"1.msg": bytes(191), "7.msg": bytes(191)}
# A temporary file of a run that died long ago (removed by the next run), one
# of a run still going (never removed), and a name of our own pattern's
# neighbours that is not ours (never removed).
STALE_TEMPORARY = ".nota-1-1-0badf00d.tmp"
YOUNG_TEMPORARY = ".nota-2-1-0badf00d.tmp"
FOREIGN_NAMES = {".nota-3-1-0badf00d.tmp.keep": b"x", "nota-4-1.tmp": b"y"}
STALE_AGE = 40 * 3600
# The MSGID serials' state, seeded a day ahead of the clock: a run that
# keeps it takes the seeded serial plus one, a run whose state calls fail
# the clock's.
SERIAL_STATE = ".nota-serial"
SERIAL_LEAD = 24 * 3600
# The state itself lives in the name of an empty file beside it.
SERIAL_NAME = re.compile(r"^\.nota-serial\.[0-9A-Fa-f]{8}$")

TEMPORARY = re.compile(r"^\.nota-.*\.tmp$")
MESSAGE = re.compile(r"\.msg$", re.IGNORECASE)


def processors():
    """The processors this process may run on (what nproc prints)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 2


def work_root(prefix):
    """A fresh directory short enough for the 79-byte netmail field."""
    base = os.environ.get("TMPDIR", "/tmp")
    if len(base) > 24:
        base = "/tmp"
    return tempfile.mkdtemp(prefix=prefix, dir=base)


def make_program(trailer_tool, source, out_dir, netmail, semaphore,
                 origin=ORIGIN):
    """Copies `source` to out_dir/nota with its own settings, and links
    out_dir/nota-dos to it. Returns the path of the copy."""
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, "nota")
    subprocess.run([trailer_tool, "--in", source, "--out", out, "--replace",
                    "--netmail=" + netmail, "--semaphore=" + semaphore,
                    "--origin=" + origin], check=True)
    os.chmod(out, 0o755)
    dos = os.path.join(out_dir, "nota-dos")
    if not os.path.lexists(dos):
        os.symlink("nota", dos)
    return out


def crashmail_node(directory, sysop, *words):
    """A crashmail node in `directory` with its crashmail.prefs, made by
    crashmail_node of tests/lib.sh: `words` as there (the node's address,
    then "aka", "route" and "import" with theirs)."""
    subprocess.run(["bash", "-c", 'source "$0" && crashmail_node "$@"',
                    LIB_SH, directory, sysop, *words], check=True)


def age(path, seconds):
    moment = time.time() - seconds
    os.utime(path, (moment, moment), follow_symlinks=False)


def seed_netmail(netmail):
    """Empties `netmail` and gives it the prepared files."""
    if os.path.isdir(netmail):
        shutil.rmtree(netmail)
    os.makedirs(netmail)
    for name, data in SEED_MESSAGES.items():
        with open(os.path.join(netmail, name), "wb") as f:
            f.write(data)
    for name, data in FOREIGN_NAMES.items():
        with open(os.path.join(netmail, name), "wb") as f:
            f.write(data)
        age(os.path.join(netmail, name), STALE_AGE)
    for name in (STALE_TEMPORARY, YOUNG_TEMPORARY):
        with open(os.path.join(netmail, name), "wb") as f:
            f.write(b"partial")
    age(os.path.join(netmail, STALE_TEMPORARY), STALE_AGE)
    seeded = (int(time.time()) + SERIAL_LEAD) % 2**32
    with open(os.path.join(netmail, SERIAL_STATE), "wb") as f:
        f.write(b"%08X\n" % seeded)
    return seeded


def seed_names():
    return (set(SEED_MESSAGES) | set(FOREIGN_NAMES) |
            {STALE_TEMPORARY, YOUNG_TEMPORARY, SERIAL_STATE})


def serial_state(netmail):
    """The serial the state in `netmail` holds: the highest of its names,
    or where there is none the seeded file's (an earlier version's state),
    or None when it holds none (or is gone)."""
    names = [n for n in os.listdir(netmail) if SERIAL_NAME.match(n)]
    if names:
        return max(int(n[-8:], 16) for n in names)
    try:
        data = read(os.path.join(netmail, SERIAL_STATE))
    except OSError:
        return None
    return int(data[:8], 16) if re.fullmatch(rb"[0-9A-F]{8}\n", data) else None


def check_seeds(netmail, problems):
    """The prepared files are as they were: messages unchanged, foreign names and the
    young temporary file kept. (The stale one may stay: a failed call can
    keep the run from removing it.)"""
    for name, data in SEED_MESSAGES.items():
        path = os.path.join(netmail, name)
        if not os.path.isfile(path) or read(path) != data:
            problems.append(f"prepared file {name} changed or removed")
    for name in list(FOREIGN_NAMES) + [YOUNG_TEMPORARY]:
        if not os.path.exists(os.path.join(netmail, name)):
            problems.append(f"{name} was removed, but it is not a stale "
                            "temporary file of ours")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def new_names(directory, prepared):
    """The names in `directory` that were not prepared, but for the
    serials' state names, which serial_state reads."""
    return sorted(n for n in set(os.listdir(directory)) - prepared
                  if not SERIAL_NAME.match(n))


# --- messages ----------------------------------------------------------------

def expected_text(raw):
    """The message text for raw input holding no CR, 0x1A or NUL."""
    return raw.replace(b"\n", b"\r")


def chunks(raw):
    """The text as the program reads it: pieces of at most 79 bytes, each
    ended early by a line feed. The last piece may be incomplete."""
    out, start = [], 0
    while start < len(raw):
        end = raw.find(b"\n", start, start + 79)
        end = start + 79 if end < 0 else end + 1
        out.append(raw[start:end])
        start = end
    return out


def text_after_failed_read(raw, consumed):
    """The text written when the read after `consumed` bytes fails: every
    piece completed from those bytes; the one being read is dropped."""
    kept = b""
    for piece in chunks(raw[:consumed]):
        if len(piece) == 79 or piece.endswith(b"\n"):
            kept += piece
    return expected_text(kept)


MSGID = re.compile(rb"\x01MSGID: [0-9:/.]+ ([0-9A-F]{8})\r")


def message_serial(data):
    match = MSGID.search(data, HEADER_SIZE)
    return int(match.group(1), 16) if match else None


def message_problems(data, reference, text, counted=(), ahead=0):
    """Why `data` is not the message `reference` with `text` as its text
    (the date field and the MSGID serial may differ, but the serial must be
    the moment of the date, up to `ahead` above it where runs in the same
    seconds counted on, or one of `counted`: serials that the state held
    made the next). Empty when it is that message."""
    problems = []
    ref_match = MSGID.search(reference, HEADER_SIZE)
    if ref_match is None:
        return ["reference message has no MSGID line"]
    # The reference's control lines run up to the end of its last line
    # before the text; the tests' texts never start with 0x01.
    body_start = reference.index(b"\r", ref_match.end() - 1) + 1
    while reference[body_start:body_start + 1] == b"\x01":
        body_start = reference.index(b"\r", body_start) + 1
    want = reference[:body_start] + text + b"\0"
    if len(data) != len(want):
        return [f"{len(data)} bytes, want {len(want)}"]
    match = MSGID.search(data, HEADER_SIZE)
    if match is None or match.start() != ref_match.start():
        return ["no MSGID line where it belongs"]
    masked = bytearray(data)
    masked[DATE_OFFSET:DATE_OFFSET + DATE_SIZE] = want[DATE_OFFSET:DATE_OFFSET + DATE_SIZE]
    masked[match.start(1):match.end(1)] = want[match.start(1):match.end(1)]
    if bytes(masked) != want:
        first = next(i for i in range(len(want)) if masked[i] != want[i])
        problems.append(f"bytes differ from offset {first}")
    serial = int(match.group(1), 16)
    try:
        shown = time.strptime(data[DATE_OFFSET:DATE_OFFSET + DATE_SIZE - 1]
                              .decode("latin-1"), "%d %b %y  %H:%M:%S")
        moment = calendar.timegm(shown) % 2**32
    except ValueError:
        moment = None
    if data[DATE_OFFSET + DATE_SIZE - 1] != 0 or moment is None:
        problems.append("no date in the date field")
    elif not 0 <= (serial - moment) % 2**32 <= ahead and serial not in counted:
        problems.append("the MSGID serial is neither the moment of the date "
                        "nor one counted on from an earlier serial")
    return problems


# --- settings trailers -------------------------------------------------------

def trailer_of(path):
    with open(path, "rb") as f:
        f.seek(-TRAILER_SIZE, os.SEEK_END)
        return f.read()


def trailer_after_setup(old, netmail, semaphore, origin):
    """The trailer a completed setup writes: each answer with its NUL over
    its field (the bytes behind stay), the four address numbers."""
    new = bytearray(old)
    for offset, text in ((2, netmail), (82, semaphore)):
        raw = text.encode() + b"\0"
        new[offset:offset + len(raw)] = raw
    new[162:170] = struct.pack("<4H", *origin)
    return bytes(new)


# --- report lines and what this machine lacks --------------------------------

results = {"passed": 0, "failed": 0}


def report(name, problems):
    """One line for a check: "ok   NAME", or "FAIL NAME" and its first
    problems, each as "  # ..."."""
    if problems:
        results["failed"] += 1
        print(f"FAIL {name}", flush=True)
        for p in problems[:20]:
            print(f"  # {p}")
        if len(problems) > 20:
            print(f"  # ... and {len(problems) - 20} more")
    else:
        results["passed"] += 1
        print(f"ok   {name}", flush=True)


def summary(suite, note=""):
    """The closing line, "SUITE: N passed, N failed" and the note."""
    print(f"{suite}: {results['passed']} passed, "
          f"{results['failed']} failed{note}")


def under_ci():
    """CI (CI set in the environment) installs every tool the suites use
    and runs them as root: there, whatever a check needs and lacks is a
    failure; elsewhere the check is skipped."""
    return bool(os.environ.get("CI"))


def own_private_mounts():
    """Moves this process into a mount namespace of its own in which every
    mount is private: what it mounts there stays there, and nothing another
    namespace mounts meanwhile shows. Where / is no mount point (a plain
    chroot, as pbuilder makes one), / can't be made private: a bind mount
    of it is, and becomes this process's root, with the same files under
    the same paths. Raises OSError where neither can be done."""
    clone_newns = 0x00020000
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(clone_newns) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"unshare(CLONE_NEWNS): {os.strerror(error)}")
    if subprocess.run(["mount", "--make-rprivate", "/"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode == 0:
        return
    cwd = os.getcwd()
    # /mnt, an empty directory every Debian root has, is the bind mount's
    # place outside; inside it the new root hides it.
    place = "/mnt" if os.path.isdir("/mnt") else tempfile.mkdtemp(prefix="nota-root.")
    for command in (["mount", "--rbind", "/", place], ["mount", "--make-rprivate", place]):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise OSError(0, f"/ is no mount point, and {' '.join(command)} failed: "
                             f"{done.stderr.strip()}")
    os.chroot(place)
    os.chdir(cwd)


def check_skip_or_fail(message):
    """The whole suite can't run here: a failure under CI, a skip elsewhere."""
    if under_ci():
        print("FAIL: " + message)
        sys.exit(1)
    print("skip: " + message)
    sys.exit(SKIP)


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            check_skip_or_fail(f"{tool} is not installed")


def random_text(start, sizes):
    """A text of one of `sizes` bytes, lines of printable and high bytes,
    the same for the same random start."""
    rng = random.Random(start)
    size = rng.choice(sizes)
    alphabet = bytes(range(0x20, 0x7F)) + bytes(range(0x80, 0x100))
    text = bytearray()
    while len(text) < size:
        text += bytes(rng.choice(alphabet) for _ in range(rng.randrange(100)))
        text += b"\n"
    return bytes(text[:size])
