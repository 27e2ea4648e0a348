#!/usr/bin/env python3
"""Many NOTA runs at once while crashmail, the real consumer, scans the
same netmail directory in a loop.

300 runs of both editions start together; every tenth feeds a large text
(64 to 256 KiB) slowly through its pipe, the others a short one. Meanwhile
`crashmail SCAN` runs again and again and each packet it makes is put
aside. At the end, after one last scan:

  - every run printed "Done." and nothing on standard error;
  - each run has exactly one message file, holding its text, and crashmail
    marked it sent; no two share a MSGID serial;
  - each run's message is in the packets exactly once, with its names,
    subject, date and text unchanged (crashmail only appends its Via line);
  - crashmail exited 0 every time and logged no error, and nothing went
    to its BAD area.

Usage: crashmail_test.py NOTA TRAILER_TOOL
Environment: NOTA_CONCURRENT_RUNS (default 300).
Exit status 0 when every check passed, 1 otherwise, 77 when crashmail is
missing (outside CI)."""

import concurrent.futures
import os
import random
import re
import resource
import shutil
import struct
import subprocess
import sys
import threading
import time

# The shared module sits beside the scripts; no cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as fl  # noqa: E402

ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
       "LC_ALL": "C"}
VIA = re.compile(rb"^(\x01Via [^\r]*\r)+$")
CONTROL = re.compile(rb"^\x01INTL 2:5020/200 2:5020/100\r"
                     rb"\x01MSGID: 2:5020/100 [0-9A-F]{8}\r")
SENT = 0x0008


def run_text(run):
    rng = random.Random(run)
    size = rng.randrange(64 * 1024, 256 * 1024) if run % 10 == 0 else \
        rng.randrange(0, 2048)
    alphabet = b"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789.,\xe4\xf6\xfc\xdf"
    text = bytearray()
    while len(text) < size:
        text += bytes(rng.choice(alphabet) for _ in range(rng.randrange(1, 120)))
        text += b"\n"
    return bytes(text)


def subject(run):
    return f"concurrent run {run}"


def packet_messages(data):
    """The packed messages of a type 2 packet: dicts of their fields."""
    out, p = [], 58
    while p + 2 <= len(data):
        kind, = struct.unpack_from("<H", data, p)
        if kind != 2:
            break
        orig_node, dest_node, orig_net, dest_net, attr, _ = \
            struct.unpack_from("<6H", data, p + 2)
        p += 14
        date = data[p:p + 20]
        p += 20
        fields = []
        for _ in range(4):
            end = data.index(b"\0", p)
            fields.append(data[p:end])
            p = end + 1
        out.append({"to": fields[0], "from": fields[1], "subject": fields[2],
                    "text": fields[3], "date": date, "net": (orig_net, orig_node,
                                                             dest_net, dest_node)})
    return out


class Scanner(threading.Thread):
    """crashmail SCAN in a loop; each packet is moved aside after a scan."""

    def __init__(self, root, node):
        super().__init__(daemon=True)
        self.root, self.node = root, node
        self.prefs = os.path.join(node, "crashmail.prefs")
        self.store = os.path.join(root, "packets")
        os.makedirs(self.store)
        self.scans = 0
        self.problems = []
        self.stopping = threading.Event()

    def scan(self):
        log = os.path.join(self.node, "crashmail.log")
        before = os.path.getsize(log) if os.path.exists(log) else 0
        done = subprocess.run(["crashmail", "SETTINGS", self.prefs, "SCAN"],
                              capture_output=True, cwd=self.root, env=ENV,
                              timeout=60)
        self.scans += 1
        if done.returncode != 0:
            self.problems.append(f"crashmail SCAN exited with {done.returncode}")
        with open(log, "rb") as f:
            f.seek(before)
            for line in f.read().splitlines():
                if line[:1] in (b"!", b"%"):
                    self.problems.append(f"crashmail: {line.decode('latin-1')}")
        outbound = os.path.join(self.node, "outbound")
        for name in sorted(os.listdir(outbound)):
            os.rename(os.path.join(outbound, name),
                      os.path.join(self.store, f"{self.scans:05d}-{name}"))

    def run(self):
        while not self.stopping.is_set():
            self.scan()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    nota, tool = (os.path.abspath(p) for p in sys.argv[1:3])
    fl.need("crashmail")
    runs = int(os.environ.get("NOTA_CONCURRENT_RUNS", "300"))
    # Three pipes a run, all open at once.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 4 * runs + 256
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (
            want if hard == resource.RLIM_INFINITY else min(want, hard), hard))
    root = fl.work_root("nota-cm-")
    try:
        return check(root, nota, tool, runs)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def check(root, nota, tool, runs):
    node = os.path.join(root, "A")
    # Its netmail directory starts with the 1.msg crashmail keeps its
    # high-water mark in and never exports.
    fl.crashmail_node(node, "Sysop A", "2:5020/100.0",
                      "route", "*:*/*.*", "2:5020/200.0")
    # Without its high-water mark: a scan that listed the directory before
    # a run named its message and writes its mark after the run looked at
    # it again can leave that message below the mark, a race that nothing
    # but a lock shared with crashmail could close (the mark's own suite,
    # crashmail_scan_test.py, covers the rule). Here the scans race the
    # runs all the time.
    prefs = os.path.join(node, "crashmail.prefs")
    with open(prefs) as f:
        settings = f.read()
    with open(prefs, "w") as f:
        f.write(settings.replace("MSG_HIGHWATER\n", ""))
    netmail = os.path.join(node, "netmail")
    program = fl.make_program(tool, nota, os.path.join(root, "bin"), netmail,
                              os.path.join(node, "newmail.sem"))
    scanner = Scanner(root, node)
    scanner.start()
    results = {}
    start_gate = threading.Barrier(runs)
    # Starting holds both ends of each pipe for a moment; a few at a time
    # keep that within the open-file limit.
    starting = threading.Semaphore(16)

    def one(run):
        rng = random.Random(run + 7)
        text = run_text(run)
        edition = "nota" if run % 2 else "nota-dos"
        start_gate.wait()
        with starting:
            child = subprocess.Popen(
                [os.path.join(os.path.dirname(program), edition), "P",
                 f"Run {run}", "Bob Receiver", "2:5020/200", subject(run)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=ENV)
        pieces = 20 if run % 10 == 0 else 1
        step = -(-len(text) // pieces) if text else 0
        for i in range(pieces):
            child.stdin.write(text[i * step:(i + 1) * step])
            child.stdin.flush()
            if pieces > 1:
                time.sleep(rng.uniform(0.01, 0.06))
        child.stdin.close()
        child.stdin = None
        out, err = child.communicate(timeout=120)
        results[run] = (child.returncode, out, err)

    with concurrent.futures.ThreadPoolExecutor(runs) as pool:
        list(pool.map(one, range(runs)))
    scanner.stopping.set()
    scanner.join(120)
    scanner.scan()

    problems = list(scanner.problems)
    for run, (status, out, err) in sorted(results.items()):
        if status != 0 or out != b"Done.\n" or err:
            problems.append(f"run {run}: {status} {out!r} {err[:100]!r}")

    # The message files, as NOTA wrote them (crashmail adds the sent bit).
    files = {}
    serials = {}
    for name in os.listdir(netmail):
        if name == "1.msg" or not fl.MESSAGE.search(name):
            continue
        data = fl.read(os.path.join(netmail, name))
        title = data[72:144].split(b"\0", 1)[0].decode("latin-1")
        if not title.startswith("concurrent run "):
            problems.append(f"{name} is no run's message")
            continue
        run = int(title.split()[-1])
        if run in files:
            problems.append(f"run {run} has two messages: {files[run][0]} "
                            f"and {name}")
            continue
        files[run] = (name, data)
        serial = fl.message_serial(data)
        if serial in serials:
            problems.append(f"{name} of run {run} has the MSGID serial "
                            f"{serial:08X} of {serials[serial]}")
        serials[serial] = name
        body = data[fl.HEADER_SIZE:]
        control = CONTROL.match(body)
        if control is None or body[control.end():] != \
                fl.expected_text(run_text(run)) + b"\0":
            problems.append(f"{name} of run {run} does not hold its text")
        attribute, = struct.unpack_from("<H", data, 186)
        if not attribute & SENT:
            problems.append(f"{name} of run {run} was never exported")
    for run in range(runs):
        if run not in files:
            problems.append(f"run {run} has no message")

    exported = {}
    for name in sorted(os.listdir(scanner.store)):
        for message in packet_messages(fl.read(os.path.join(scanner.store, name))):
            title = message["subject"].decode("latin-1")
            if not title.startswith("concurrent run "):
                problems.append(f"packet {name} holds a stranger: {title!r}")
                continue
            run = int(title.split()[-1])
            exported.setdefault(run, []).append((name, message))
    for run, (name, data) in sorted(files.items()):
        copies = exported.get(run, [])
        if len(copies) != 1:
            problems.append(f"run {run} ({name}) exported {len(copies)} times")
            if not copies:
                continue
        message = copies[0][1]
        want_text = data[fl.HEADER_SIZE:-1]
        got = message["text"]
        if not got.startswith(want_text) or not VIA.match(got[len(want_text):]):
            problems.append(f"run {run}: the exported text differs from {name}")
        if message["from"] != data[0:36].split(b"\0")[0] or \
                message["to"] != data[36:72].split(b"\0")[0] or \
                message["subject"] != data[72:144].split(b"\0")[0] or \
                message["date"] != data[144:164]:
            problems.append(f"run {run}: names, subject or date changed")
        if message["net"] != (5020, 100, 5020, 200):
            problems.append(f"run {run}: addresses {message['net']}")
    if os.listdir(os.path.join(node, "bad")):
        problems.append(f"crashmail's BAD area: {os.listdir(os.path.join(node, 'bad'))}")
    left = [n for n in os.listdir(netmail) if fl.TEMPORARY.match(n)]
    if left:
        problems.append(f"temporary files left: {left}")

    for p in problems[:40]:
        print("VIOLATION " + p)
    large = len([r for r in range(runs) if r % 10 == 0])
    once = sum(1 for r in files if len(exported.get(r, [])) == 1)
    print(f"crashmail: {runs} concurrent runs ({(runs + 1) // 2} OS/2, "
          f"{runs // 2} DOS, {large} large and slow), {scanner.scans} scans, "
          f"{once} messages exported exactly once, {len(problems)} violations")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
