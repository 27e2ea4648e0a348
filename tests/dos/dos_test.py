#!/usr/bin/env python3
"""NOTA.EXE under DOSBox, against the DOS edition of a Linux build.

Usage: dos_test.py NOTA_EXE REFERENCE TRAILER_TOOL

  NOTA_EXE      the DOS build's finished NOTA.EXE
  REFERENCE     a Linux build's finished nota; its DOS edition (run under
                the name nota-dos) is what NOTA.EXE must match
  TRAILER_TOOL  nota_trailer, to give the copies their settings

Each session below is one DOSBox (headless, a configuration of its own,
bounded in time), all of them at once: a C: drive that is a host
directory, and where a session asks for it an A: drive that is a FAT
image made with mtools. A session runs its commands as DOS runs a batch
file; each command's output goes to a file, and its exit status is read
inside DOSBox (IF ERRORLEVEL, appended with >>). A session that mirrors
a Linux directory runs the same commands with the Linux nota-dos in a
directory of its own: every output, exit status and message file must be
the same bytes, with only the date field and the MSGID serial masked.

Exit status: 0 when every check passed, 1 otherwise, 77 when DOSBox or
mtools are missing (outside CI).
"""

import concurrent.futures
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zoneinfo

TRAILER_SIZE = 170
DATE_OFFSET, DATE_SIZE = 144, 20
# The settings the setup session starts from, the factory settings of a
# build configured as tests/run_all.sh configures its trees.
FACTORY_NETMAIL = b"C:\\FIDO\\MSGBASE\\NETMAIL"
SERIAL = re.compile(rb"(\x01MSGID: [^ \r]+ )([0-9A-F]{8})\r")
DOSBOX_SECONDS = 60
# A TZ of the POSIX form with rules, and the zone of the system's database
# that keeps the same rules.
TZ_ZONES = {"CET-1CEST,M3.5.0,M10.5.0/3": "Europe/Berlin"}

failures = []


def check(name, problems):
    if problems:
        failures.append(name)
        print(f"FAIL {name}")
        for problem in problems[:12]:
            print(f"  # {problem}")
    else:
        print(f"ok   {name}")


def masked(data):
    data = bytearray(data)
    if len(data) >= DATE_OFFSET + DATE_SIZE:
        data[DATE_OFFSET:DATE_OFFSET + DATE_SIZE] = b"D" * DATE_SIZE
    return SERIAL.sub(rb"\1XXXXXXXX\r", bytes(data))


def summer_without_tz(shown):
    """Whether a local time (time.struct_time) lies in the summer time of
    the zone NOTA.EXE takes without TZ: from 02:00 on the first Sunday of
    April to 02:00 on the last Sunday of October; the hour that the clock
    shows twice then counts as summer time, as NOTA.EXE takes it."""
    def sunday(month, last):
        days = range(31, 24, -1) if last else range(1, 8)
        for day in days:
            try:
                if datetime.date(shown.tm_year, month, day).weekday() == 6:
                    return datetime.datetime(shown.tm_year, month, day, 2)
            except ValueError:
                continue
    moment = datetime.datetime(*shown[:6])
    return sunday(4, False) <= moment < sunday(10, True)


def dos_line(arguments):
    """The DOS command tail that gives `arguments`."""
    words = []
    for word in arguments:
        words.append('"%s"' % word if word == "" or " " in word else word)
    return " ".join(words)


def configure(trailer_tool, source, out, netmail, semaphore, origin):
    subprocess.run([trailer_tool, "--in", source, "--out", out, "--replace",
                    "--netmail=" + netmail, "--semaphore=" + semaphore,
                    "--origin=" + origin], check=True)


def mtools(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))


def image_files(image, directory):
    """{NAME: bytes} of the files in a directory of a FAT image."""
    listing = subprocess.run(["mdir", "-b", "-a", "-i", image, "::" + directory],
                             capture_output=True, text=True,
                             env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    files = {}
    for line in listing.stdout.split():
        name = line.rsplit("/", 1)[-1]
        if name == "":  # a directory
            continue
        out = subprocess.run(["mtype", "-i", image, line], capture_output=True,
                             env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        if out.returncode == 0:
            files[name] = out.stdout
    return files


class Session:
    """One DOSBox: commands on C: (a host directory) and perhaps A: (a FAT
    image), each with its standard input from a file or NUL."""

    def __init__(self, root, name):
        self.name = name
        self.root = os.path.join(root, name)
        self.c = os.path.join(self.root, "c")
        os.makedirs(self.c)
        self.lines = []
        self.commands = 0
        self.image = None
        self.mounts = []

    def floppy(self, size_kib):
        self.image = os.path.join(self.root, "a.img")
        mtools("mformat", "-C", "-i", self.image, "-f", str(size_kib), "::")
        return self.image

    def mount(self, letter, directory):
        os.makedirs(directory, exist_ok=True)
        self.mounts.append(f"mount {letter} {directory}")

    def write(self, name, data):
        path = os.path.join(self.c, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def plain(self, line):
        self.lines.append(line)

    def run(self, line, stdin=None, keys=None):
        """Runs a command line; returns its number. stdin: bytes (a file on
        C: holds them) or None for NUL; or `keys`, typed at the console: a
        small program puts them into the BIOS keyboard buffer first (int
        16h, 05h; at most 15), as (scan code, character) pairs."""
        number = self.commands
        self.commands += 1
        source = " < NUL"
        if stdin is not None:
            source = f" < C:\\IN{number}.TXT"
            self.write(f"IN{number}.TXT", stdin)
        if keys is not None:
            source = ""
            code = b"".join(b"\xb4\x05\xb9" + bytes([char, scan]) + b"\xcd\x16"
                            for scan, char in keys)
            self.write(f"KEYS{number}.COM", code + b"\xb8\x00\x4c\xcd\x21")
            self.lines.append(f"C:\\KEYS{number}.COM")
        self.lines.append(f"{line}{source} > C:\\OUT{number}.TXT")
        for status in range(10):
            self.lines.append(f"IF ERRORLEVEL {status} IF NOT ERRORLEVEL {status + 1} "
                              f"ECHO R{number} S{status} >>C:\\RC.TXT")
        return number

    def start(self):
        conf = os.path.join(self.root, "dosbox.conf")
        with open(conf, "w") as f:
            f.write("[sdl]\nfullscreen=false\n[dosbox]\nmemsize=16\n"
                    "[cpu]\ncore=normal\ncputype=386\ncycles=max\n"
                    "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
                    "[serial]\nserial1=disabled\nserial2=disabled\n"
                    "[autoexec]\n")
            f.write(f"mount c {self.c}\n")
            if self.image:
                f.write(f"imgmount a {self.image} -t floppy\n")
            for mount in self.mounts:
                f.write(mount + "\n")
            # DOSBox's autoexec holds a few kilobytes: the commands are a
            # batch file of their own.
            f.write("c:\nCALL C:\\RUN.BAT\nexit\n")
        self.write("RUN.BAT", "".join(line + "\r\n" for line in self.lines).encode())
        environment = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                           HOME=self.root)
        try:
            subprocess.run(["dosbox", "-conf", conf, "-noconsole"],
                           cwd=self.root, env=environment, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=DOSBOX_SECONDS)
        except subprocess.TimeoutExpired:
            return f"DOSBox did not end within {DOSBOX_SECONDS} s"
        return None

    def results(self):
        """[(status or None, output)] of the commands, in order."""
        statuses = {}
        try:
            with open(os.path.join(self.c, "RC.TXT")) as f:
                for line in f:
                    words = line.split()
                    if len(words) == 2:
                        statuses[int(words[0][1:])] = int(words[1][1:])
        except FileNotFoundError:
            pass
        outputs = []
        for number in range(self.commands):
            try:
                with open(os.path.join(self.c, f"OUT{number}.TXT"), "rb") as f:
                    outputs.append((statuses.get(number), f.read()))
            except FileNotFoundError:
                outputs.append((statuses.get(number), None))
        return outputs


def messages_in(directory):
    """{number: bytes} of the *.msg files of a host directory."""
    found = {}
    for name in os.listdir(directory):
        if not name.startswith(".") and name.lower().endswith(".msg") and os.path.isfile(os.path.join(directory, name)):
            with open(os.path.join(directory, name), "rb") as f:
                found[name.split(".")[0]] = f.read()
    return found


def linux_mirror(reference, trailer_tool, root, name, origin, runs, prefill=None):
    """Runs `runs` ([(arguments, stdin bytes or None)]) with the Linux
    nota-dos in a netmail directory of its own, which prefill(netmail) fills
    first where given; returns the results and the messages."""
    base = os.path.join(root, name + "-linux")
    netmail = os.path.join(base, "netmail")
    os.makedirs(netmail)
    if prefill:
        prefill(netmail)
    program_dir = os.path.join(base, "bin")
    os.makedirs(program_dir)
    program = os.path.join(program_dir, "nota")
    configure(trailer_tool, reference, program, netmail, "", origin)
    os.chmod(program, 0o755)
    os.symlink("nota", os.path.join(program_dir, "nota-dos"))
    results = []
    for arguments, stdin in runs:
        done = subprocess.run([os.path.join(program_dir, "nota-dos")] + arguments,
                              input=stdin or b"", stdout=subprocess.PIPE, cwd=base,
                              env=dict(os.environ, TZ="UTC", LC_ALL="C"), timeout=60)
        results.append((done.returncode, done.stdout))
    return results, messages_in(netmail)


def first_numbers(reference, tool, root, count):
    """The numbers of the first `count` messages that the Linux nota-dos
    writes into an empty netmail directory: what NOTA.EXE must write there
    too."""
    runs = [(["P", "a", "b", "5/6", "s"], None)] * count
    _, messages = linux_mirror(reference, tool, root, "first-numbers", "2:5020/100", runs)
    return sorted(int(n) for n in messages)


def compare_runs(dos_results, linux_results, problems):
    for number, ((status, out), (linux_status, linux_out)) in enumerate(
            zip(dos_results, linux_results)):
        if out is None:
            problems.append(f"command {number}: no output file")
            continue
        if b"\n" in out.replace(b"\r\n", b""):
            problems.append(f"command {number}: a line feed without a carriage return")
        if status != linux_status:
            problems.append(f"command {number}: status {status}, Linux {linux_status}")
        if out.replace(b"\r\n", b"\n") != linux_out:
            problems.append(f"command {number}: output {out!r}, Linux {linux_out!r}")


def compare_messages(dos_messages, linux_messages, problems):
    if sorted(dos_messages) != sorted(linux_messages):
        problems.append(f"messages {sorted(dos_messages)}, Linux {sorted(linux_messages)}")
    for number in sorted(set(dos_messages) & set(linux_messages)):
        if masked(dos_messages[number]) != masked(linux_messages[number]):
            problems.append(f"{number}.MSG: {masked(dos_messages[number])!r} "
                            f"!= {masked(linux_messages[number])!r}")


def serials_of(messages):
    serials = []
    for number in sorted(messages, key=int):
        found = SERIAL.search(messages[number])
        serials.append(int(found.group(2), 16) if found else None)
    return serials


# The message runs both programs must agree on: arguments and standard input.
EVERY_BYTE = bytes(b for b in range(1, 256) if b not in (0x0a, 0x0d, 0x1a))
MESSAGE_RUNS = [
    ([], None),
    (["--help"], None),
    (["--version"], None),
    (["P", "a", "b", "5/6"], None),
    (["PLK", "KESTRO", "Mira Holst", "123/45", "Poll message"], None),
    (["pcafkhqrdteul", "F" * 36, "T" * 30, "1:2/3.4", "S" * 20], b"Hello\nSecond\r\nno end"),
    (["pZb", "From", "To", "3:4/5.6", "warnings"], EVERY_BYTE + b"\n"),
    (["UD", "From", "To", "65535:65535/65535.65535", "x", "sixth"],
     b"kept\r\n" + b"y" * 200 + b"\nend\x1aignored\n"),
    (["", "", "", "5020/7", ""], b"nul\x00byte\n"),
    (["P", "a", "b", "1:2", "bad address"], b"text"),
    (["P", "a", "b", "1:2/3/4", "bad address"], None),
    (["/SETUP", "x"], None),
]


def message_session(root, nota_exe, reference, tool, origin, tz, label):
    """The table of message runs on a host directory, against Linux."""
    session = Session(root, label)
    os.makedirs(os.path.join(session.c, "NET"))
    configure(tool, nota_exe, os.path.join(session.c, "NOTA.EXE"), "C:\\NET", "", origin)
    if tz is not None:
        session.plain(f"SET TZ={tz}")
    for arguments, stdin in MESSAGE_RUNS:
        session.run("NOTA.EXE " + dos_line(arguments), stdin)

    def verify():
        problems = []
        linux, linux_messages = linux_mirror(reference, tool, root, label, origin,
                                             MESSAGE_RUNS)
        compare_runs(session.results(), linux, problems)
        dos_messages = messages_in(os.path.join(session.c, "NET"))
        compare_messages(dos_messages, linux_messages, problems)
        names = os.listdir(os.path.join(session.c, "NET"))
        if sorted(names) != sorted([f"{n}.MSG" for n in dos_messages] + ["NOTA.SER"]):
            problems.append(f"the netmail directory holds {sorted(names)}")
        # The serial is the message time, or counts on from the highest.
        serials = serials_of(dos_messages)
        if any(b is None or a is None or b <= a for a, b in zip(serials, serials[1:])):
            problems.append(f"serials not rising: {serials}")
        with open(os.path.join(session.c, "NET", "NOTA.SER"), "rb") as f:
            state = f.read()
        if serials and state != b"%08X\n" % serials[-1]:
            problems.append(f"NOTA.SER holds {state!r}, the last serial {serials[-1]:08X}")
        # The date field and the serial tell the zone: UTC with TZ=UTC0,
        # five hours west without TZ, four in summer.
        first = dos_messages.get("1")
        if first and serials and serials[0] is not None:
            shown = time.strptime(first[DATE_OFFSET:DATE_OFFSET + 19].decode(),
                                  "%d %b %y  %H:%M:%S")
            moment = int(time.mktime(shown) - time.mktime(time.gmtime(0)))
            if tz is None:
                west = (4 if summer_without_tz(shown) else 5) * 3600
            elif tz == "UTC0":
                west = 0
            else:
                zone = zoneinfo.ZoneInfo(TZ_ZONES[tz])
                west = -int(datetime.datetime(*shown[:6], tzinfo=zone).utcoffset()
                            .total_seconds())
            expected = moment + west
            if not 0 <= serials[0] - expected <= 2:
                problems.append(f"serial {serials[0]:08X} for the date "
                                f"{first[DATE_OFFSET:DATE_OFFSET + 19]!r} (TZ {tz})")
        return problems
    return session, verify


def numbering_session(root, nota_exe, reference, tool):
    """An existing netmail directory on a FAT image: messages of upper-case
    8.3 names, a directory and a hidden file named like messages, 1.MSG's
    high-water mark, killed runs' temporary files; against Linux."""
    session = Session(root, "numbering")
    image = session.floppy(1440)
    staging = os.path.join(session.root, "staging")
    os.makedirs(staging)
    high_water = bytearray(191)
    high_water[184:186] = (20).to_bytes(2, "little")
    present = {"1.MSG": bytes(high_water), "3.MSG": bytes(191), "12.MSG": bytes(191)}
    for name, data in present.items():
        with open(os.path.join(staging, name), "wb") as f:
            f.write(data)
    for name, age in (("NOTA0001.TMP", 40 * 3600), ("NOTA0002.TMP", 60),
                      ("NOTA0003.TXT", 40 * 3600)):
        path = os.path.join(staging, name)
        with open(path, "wb") as f:
            f.write(b"x")
        os.utime(path, (time.time() - age, time.time() - age))
    with open(os.path.join(staging, "50.MSG"), "wb") as f:
        f.write(bytes(191))
    mtools("mmd", "-i", image, "::/NET")
    mtools("mmd", "-i", image, "::/NET/40.MSG")
    mtools("mcopy", "-m", "-i", image, *[os.path.join(staging, n) for n in sorted(os.listdir(staging))],
           "::/NET/")
    mtools("mattrib", "-i", image, "+h", "::/NET/50.MSG")
    configure(tool, nota_exe, os.path.join(session.c, "NOTA.EXE"), "A:\\NET", "", "2:5020/100")
    runs = [(["P", "From", "To", "2:5020/7", "numbered"], b"one\n"),
            (["P", "From", "To", "2:5020/7", "again"], b"two\n")]
    for arguments, stdin in runs:
        session.run("NOTA.EXE " + dos_line(arguments), stdin)

    def prefill_linux(netmail):
        for name, data in present.items():
            with open(os.path.join(netmail, name.lower()), "wb") as f:
                f.write(data)
        os.mkdir(os.path.join(netmail, "40.msg"))
        with open(os.path.join(netmail, ".50.msg"), "wb") as f:
            f.write(bytes(191))

    def verify():
        problems = []
        linux, linux_messages = linux_mirror(reference, tool, root, "numbering", "2:5020/100",
                                             runs, prefill_linux)
        compare_runs(session.results(), linux, problems)
        files = image_files(image, "/NET")
        dos_messages = {n.split(".")[0]: d for n, d in files.items()
                        if n.endswith(".MSG") and n != "50.MSG"}
        compare_messages(dos_messages, linux_messages, problems)
        left = sorted(n for n in files if not n.endswith(".MSG"))
        if left != ["NOTA.SER", "NOTA0002.TMP", "NOTA0003.TXT"]:
            problems.append(f"besides the messages the directory holds {left}: the stale "
                            f"NOTA0001.TMP goes, the young one and NOTA0003.TXT stay")
        return problems
    return session, verify


def places_session(root, nota_exe, tool, first):
    """Drives and directories: the netmail directory on another drive, the
    locations current again afterwards (on both drives), a relative
    semaphore that a run creates where it started; the errors about the
    program file and the netmail directory; the highest number; a text
    typed at the console."""
    session = Session(root, "places")
    d = os.path.join(session.root, "d")
    for directory in ("NET", "OTHER", "FULL"):
        os.makedirs(os.path.join(d, directory))
    with open(os.path.join(d, "FULL", "32767.MSG"), "wb") as f:
        f.write(bytes(191))
    os.makedirs(os.path.join(session.c, "WORK"))
    session.mount("d", d)
    programs = {"NOTA.EXE": "D:\\NET", "NOPE.EXE": "D:\\NOPE", "NODRIVE.EXE": "Q:\\NET",
                "FULL.EXE": "D:\\FULL"}
    for name, netmail in programs.items():
        configure(tool, nota_exe, os.path.join(session.c, name), netmail, "SEM.NOW",
                  "2:5020/100")
    with open(os.path.join(session.c, "NOTA.EXE"), "rb") as f:
        data = bytearray(f.read())
    data[-TRAILER_SIZE] ^= 0x20
    session.write("BAD.EXE", bytes(data))
    session.plain("D:")
    session.plain("CD \\OTHER")
    session.plain("C:")
    session.plain("CD \\WORK")
    expected = []
    for program, line in (("NOTA.EXE", "Done.\r\n"),
                          ("NOPE.EXE", "ERROR: Can't change to D:\\NOPE!\r\n"),
                          ("NODRIVE.EXE", "ERROR: Can't change to Q:\\NET!\r\n"),
                          ("FULL.EXE", "ERROR: Can't create 32768.msg!\r\n"),
                          ("BAD.EXE", "Bad C:\\BAD.EXE!\r\n")):
        number = session.run(f"C:\\{program} P A B 5/6 S")
        status = {"Done.": 0, "Bad": 5}.get(line.split()[0].rstrip("\r\n"), 4)
        expected.append((number, status, line.encode()))
        session.plain(f"CD >C:\\CWD{number}.TXT")
        session.plain("D:")
        session.plain(f"CD >>C:\\CWD{number}.TXT")
        session.plain("C:")
    bad_usage = session.run("C:\\BAD.EXE")
    expected.append((bad_usage, 5, b"Bad C:\\BAD.EXE!\r\n"))
    # The text typed at the console: "hi", Enter, Ctrl-Z, Enter.
    # The semaphore the first run made gets a content of its own, which the
    # next message's run must leave as it is.
    session.plain("ECHO keep>C:\\WORK\\SEM.NOW")
    typed = session.run("C:\\NOTA.EXE P A B 5/6 S",
                        keys=[(0x23, 0x68), (0x17, 0x69), (0x1c, 0x0d), (0x2c, 0x1a),
                              (0x1c, 0x0d)])
    expected.append((typed, 0, b"Done.\r\n"))

    def verify():
        problems = []
        results = session.results()
        for number, status, line in expected:
            if results[number] != (status, line):
                problems.append(f"command {number}: {results[number]}, wanted {(status, line)}")
            if number in (bad_usage, typed):
                continue
            with open(os.path.join(session.c, f"CWD{number}.TXT"), "rb") as f:
                where = f.read()
            if where != b"C:\\WORK\r\nD:\\OTHER\r\n":
                problems.append(f"after command {number} the current directories are {where!r}")
        names = sorted(f"{n}.MSG" for n in first[:2]) + ["NOTA.SER"]
        if sorted(os.listdir(os.path.join(d, "NET"))) != names:
            problems.append(f"D:\\NET holds {sorted(os.listdir(os.path.join(d, 'NET')))}, "
                            f"not {names}")
        else:
            with open(os.path.join(d, "NET", f"{first[1]}.MSG"), "rb") as f:
                if not f.read().endswith(b"\rhi\r\0"):
                    problems.append("2.MSG does not end with the typed text")
        if sorted(os.listdir(os.path.join(d, "FULL"))) != ["32767.MSG"]:
            problems.append(f"D:\\FULL holds {sorted(os.listdir(os.path.join(d, 'FULL')))}")
        work = sorted(os.listdir(os.path.join(session.c, "WORK")))
        if work != ["SEM.NOW"]:
            problems.append(f"C:\\WORK holds {work}: the semaphore goes there")
        else:
            with open(os.path.join(session.c, "WORK", "SEM.NOW"), "rb") as f:
                if f.read() != b"keep\r\n":
                    problems.append("the semaphore's content changed")
        return problems
    return session, verify


def disk_session(root, nota_exe, tool, first):
    """A full FAT disk: the write fails and nothing is left; a root directory
    without a free entry: the file can't be created; a read-only program
    file: setup can't store."""
    session = Session(root, "disk")
    image = session.floppy(160)
    staging = os.path.join(session.root, "staging")
    os.makedirs(staging)
    # 160 KiB: 313 clusters of 512 bytes, 64 root entries. The filler
    # leaves two clusters: one for the serial's state, one for the start of
    # a message.
    filler = os.path.join(staging, "FILLER.BIN")
    with open(filler, "wb") as f:
        f.write(bytes(311 * 512))
    configure(tool, nota_exe, os.path.join(staging, "NOTA.EXE"), "A:\\FULL", "", "2:5020/100")
    mtools("mmd", "-i", image, "::/FULL")
    mtools("mmd", "-i", image, "::/ROOT")
    mtools("mcopy", "-i", image, os.path.join(staging, "NOTA.EXE"), "::/NOTA.EXE")
    mtools("mattrib", "-i", image, "+r", "::/NOTA.EXE")
    free = 311 * 512 - ((os.path.getsize(os.path.join(staging, "NOTA.EXE")) + 511) // 512) * 512
    with open(filler, "wb") as f:
        f.write(bytes(free))
    mtools("mcopy", "-i", image, filler, "::/FILLER.BIN")
    configure(tool, nota_exe, os.path.join(session.c, "ROOT.EXE"), "B:\\", "", "2:5020/100")
    # B: a second floppy whose root directory is full.
    full_root = os.path.join(session.root, "b.img")
    mtools("mformat", "-C", "-i", full_root, "-f", "160", "::")
    names = []
    for i in range(64):
        path = os.path.join(staging, f"F{i}.TXT")
        open(path, "wb").close()
        names.append(path)
    mtools("mcopy", "-i", full_root, *names, "::/")
    session.mounts.append(f"imgmount b {full_root} -t floppy")
    text = b"".join(b"line %04d of a long text\n" % i for i in range(400))
    wrote = session.run("A:\\NOTA.EXE P A B 5/6 S", text)
    created = session.run("C:\\ROOT.EXE P A B 5/6 S")
    stored = session.run("A:\\NOTA.EXE /SETUP", b"A:\\FULL\n\n\n")

    def verify():
        problems = []
        results = session.results()
        wanted = {wrote: (5, b"ERROR writing to %d.msg!\r\nMaybe disk full.\r\n" % first[0]),
                  created: (4, b"ERROR: Can't create %d.msg!\r\n" % first[0]),
                  stored: (1, b"NetMail directory [A:\\FULL]: Your FIDO address [2:5020/100]: "
                              b"New mail semaphore, NUL for disable []: "
                              b"Can't open A:\\NOTA.EXE!\r\n")}
        for number, want in wanted.items():
            if results[number] != want:
                problems.append(f"command {number}: {results[number]}, wanted {want}")
        left = sorted(image_files(image, "/FULL"))
        if [n for n in left if n != "NOTA.SER"]:
            problems.append(f"A:\\FULL holds {left} after the failed write")
        with open(os.path.join(staging, "NOTA.EXE"), "rb") as f:
            if image_files(image, "/").get("NOTA.EXE") != f.read():
                problems.append("the read-only NOTA.EXE changed")
        return problems
    return session, verify


def setup_session(root, nota_exe, reference, tool):
    """The dialog with refused answers, what it stored, the next dialog, a
    dialog whose input ends, and a message with the stored settings."""
    session = Session(root, "setup")
    os.makedirs(os.path.join(session.c, "NET"))
    os.makedirs(os.path.join(session.c, "WORK"))
    program = os.path.join(session.c, "NOTA.EXE")
    configure(tool, nota_exe, program, FACTORY_NETMAIL.decode(), "E:\\TMP\\NEWNET.NOW",
              "2:5020/100")
    with open(program, "rb") as f:
        before = f.read()
    session.plain("CD \\WORK")
    first = session.run("C:\\NOTA.EXE /setup",
                        b"C:FIDO\r\nq:\\x\r\nc:\\nope\r\nc:\\net\r\n1:2\r\n1:2/3.4\r\n"
                        b"NUL.X\r\nnul\r\n")
    session.plain("CD >C:\\CWD.TXT")
    second = session.run("C:\\NOTA.EXE /SETUP", b"\r\n\r\n\r\n")
    ended = session.run("C:\\NOTA.EXE /Setup", b"\r\n")
    message = session.run("C:\\NOTA.EXE pd A B 5/6 S", b"text\r\n")
    retry = b"Invalid choise, try again: "

    def verify():
        problems = []
        results = session.results()
        wanted = {
            first: (0, b"NetMail directory [C:\\FIDO\\MSGBASE\\NETMAIL]: " + retry * 3 +
                    b"Your FIDO address [2:5020/100]: " + retry +
                    b"New mail semaphore, NUL for disable [E:\\TMP\\NEWNET.NOW]: " + retry),
            second: (0, b"NetMail directory [C:\\NET]: Your FIDO address [1:2/3.4]: "
                        b"New mail semaphore, NUL for disable []: "),
            ended: (6, b"NetMail directory [C:\\NET]: Your FIDO address [1:2/3.4]: "),
        }
        for number, want in wanted.items():
            if results[number] != want:
                problems.append(f"command {number}: {results[number]}, wanted {want}")
        with open(os.path.join(session.c, "CWD.TXT"), "rb") as f:
            if f.read() != b"C:\\WORK\r\n":
                problems.append("the dialog left another directory current")
        with open(program, "rb") as f:
            after = f.read()
        old = before[-TRAILER_SIZE:]
        netmail = b"C:\\NET\0" + old[2 + 7:82]
        semaphore = b"\0" + old[83:162]
        origin = b"".join(n.to_bytes(2, "little") for n in (1, 2, 3, 4))
        if after != before[:-TRAILER_SIZE] + b"KV" + netmail + semaphore + origin:
            problems.append(f"the trailer is {after[-TRAILER_SIZE:]!r}")
        linux, linux_messages = linux_mirror(reference, tool, root, "setup", "1:2/3.4",
                                             [(["pd", "A", "B", "5/6", "S"], b"text\n")])
        compare_runs([results[message]], linux, problems)
        compare_messages(messages_in(os.path.join(session.c, "NET")), linux_messages, problems)
        return problems
    return session, verify


def poll_session(root, nota_exe, tool, first):
    """The example POLL.BAT with NOTA.EXE on the PATH: a poll written, a
    bad address and a netmail directory that isn't there, each told from
    the ERRORLEVEL."""
    session = Session(root, "poll")
    os.makedirs(os.path.join(session.c, "NET"))
    os.makedirs(os.path.join(session.c, "BIN"))
    os.makedirs(os.path.join(session.c, "OTHER"))
    configure(tool, nota_exe, os.path.join(session.c, "BIN", "NOTA.EXE"), "C:\\NET", "",
              "2:5020/100")
    configure(tool, nota_exe, os.path.join(session.c, "OTHER", "NOTA.EXE"), "C:\\NOPE",
              "", "2:5020/100")
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                             "examples", "dos", "POLL.BAT"), session.c)
    session.plain("SET PATH=Z:\\;C:\\BIN")
    written = session.run("COMMAND /C POLL.BAT 2:5020/200")
    address = session.run("COMMAND /C POLL.BAT 2:5020")
    session.plain("SET PATH=Z:\\;C:\\OTHER")
    netmail = session.run("COMMAND /C POLL.BAT 2:5020/200")

    def verify():
        problems = []
        results = session.results()
        wanted = {
            written: b"Done.\r\nPoll for 2:5020/200 written.\r\n",
            address: b"ERROR: incorrect fido address 2:5020!\r\n"
                     b"No poll for 2:5020: not a node address (status 3).\r\n",
            netmail: b"ERROR: Can't change to C:\\NOPE!\r\nNo poll for 2:5020/200: NOTA "
                     b"can't use its netmail directory (status 4). NOTA /SETUP sets it.\r\n",
        }
        for number, want in wanted.items():
            if results[number][1] != want:
                problems.append(f"command {number}: {results[number][1]!r}, wanted {want!r}")
        net = sorted(os.listdir(os.path.join(session.c, "NET")))
        if net != [f"{first[0]}.MSG", "NOTA.SER"]:
            problems.append(f"C:\\NET holds {net}")
        return problems
    return session, verify


def dos_version_session(root, nota_exe):
    """DOS 3.2 is refused before anything else runs; DOS 3.3 is enough. A
    copy under any other name is the DOS edition too."""
    session = Session(root, "version")
    shutil.copy(nota_exe, os.path.join(session.c, "NOTA.EXE"))
    shutil.copy(nota_exe, os.path.join(session.c, "OS2.EXE"))
    renamed = session.run("OS2.EXE")
    session.plain("VER SET 3 20")
    old = session.run("NOTA.EXE")
    session.plain("VER SET 3 30")
    enough = session.run("NOTA.EXE")

    def verify():
        problems = []
        results = session.results()
        if results[old] != (5, b"NOTA needs DOS 3.3 or later.\r\n"):
            problems.append(f"under DOS 3.20: {results[old]}")
        if results[enough][0] != 0 or not results[enough][1].startswith(b"Usage:\r\n"):
            problems.append(f"under DOS 3.30: {results[enough]}")
        if results[renamed][0] != 0 or b"\r\nNOTA /SETUP  to setup\r\n" not in results[renamed][1]:
            problems.append(f"OS2.EXE's usage text: {results[renamed]}")
        return problems
    return session, verify


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    nota_exe, reference, tool = (os.path.abspath(a) for a in sys.argv[1:])
    missing = [t for t in ("dosbox", "mformat", "mcopy") if shutil.which(t) is None]
    if missing:
        print(f"missing {', '.join(missing)}")
        return 1 if os.environ.get("CI") else 77
    with open(nota_exe, "rb") as f:
        data = f.read()
    problems = []
    if data[:2] != b"MZ" or data[-TRAILER_SIZE:-TRAILER_SIZE + 2] != b"KV":
        problems.append("not an MZ program with a trailer")
    if (len(data) - TRAILER_SIZE) % 512 != 0:
        problems.append("the trailer does not start a sector of its own")
    check("NOTA.EXE: an MZ program, its trailer in a sector of its own", problems)

    root = tempfile.mkdtemp(prefix="nota-dos.")
    try:
        first = first_numbers(reference, tool, root, 2)
        sessions = {
            "messages without TZ": message_session(root, nota_exe, reference, tool,
                                                   "2:5020/100", None, "messages"),
            "messages, origin a point, TZ=UTC0": message_session(
                root, nota_exe, reference, tool, "1:2/3.4", "UTC0", "point"),
            "messages, TZ with rules": message_session(
                root, nota_exe, reference, tool, "2:5020/100.1",
                "CET-1CEST,M3.5.0,M10.5.0/3", "rules"),
            "numbering on a FAT image": numbering_session(root, nota_exe, reference, tool),
            "drives, directories and errors": places_session(root, nota_exe, tool, first),
            "full disk, full root, read-only program": disk_session(root, nota_exe, tool, first),
            "setup dialog and the next run": setup_session(root, nota_exe, reference, tool),
            "POLL.BAT": poll_session(root, nota_exe, tool, first),
            "DOS 3.2 refused, 3.3 taken; any name the DOS edition": dos_version_session(
                root, nota_exe),
        }
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(sessions)) as pool:
            started = {name: pool.submit(session.start)
                       for name, (session, _) in sessions.items()}
            for name, (session, verify) in sessions.items():
                trouble = started[name].result()
                check(name, [trouble] if trouble else verify())
    finally:
        if not os.environ.get("NOTA_DOS_KEEP"):
            shutil.rmtree(root, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
