#!/usr/bin/env python3
"""NOTA runs, each followed by `crashmail SCAN` as a poll job has them:
crashmail, the real consumer, exports every message once and leaves none
behind.

  - twelve runs of both editions, with the kill/sent attribute (K) and
    without, into an empty netmail directory, each followed by a scan;
    crashmail keeps its high-water mark in 1.msg (MSG_HIGHWATER) and
    removes a sent K message (ALLOWKILLSENT); then the same without
    MSG_HIGHWATER;
  - a run on a share without hard links (renameat2 and link refused
    through strace) is stopped while the empty claim holds its name;
    another run takes the next number, and a scan skips the claim and
    moves its mark past it; the stopped run goes on, and the next scan
    exports its message too;
  - root writes a K message with nota-cron's umask 007 into the netmail
    directory of the node's owner, another user; crashmail, run as that
    user (setpriv), exports it and removes it.

Each case checks: every run printed "Done." and nothing else; every
message is in the packets exactly once, exported by the scan right after
it was written (the claimed one: by the scan after its run went on); a
sent K message is gone, every other one is marked sent; nothing else is
left in the netmail directory but 1.msg and the serials' state; crashmail
exited 0 and logged no error (the claim's scan may log its one "message
ignored").

Usage: crashmail_scan_test.py NOTA TRAILER_TOOL
Exit status 0 when every check passed, 1 otherwise, 77 when crashmail,
strace or setpriv is missing (outside CI). The owner case needs root;
elsewhere it is skipped, under CI it fails."""

import os
import shutil
import signal
import struct
import subprocess
import sys
import time

# The shared module sits beside the scripts; no cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as fl  # noqa: E402

ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
       "LC_ALL": "C"}
SENT = 0x0008
KILL_SENT = 0x0080
# The node's owner in the owner case: a user and group of no one else.
OWNER_UID, OWNER_GID = 4243, 4242
# A share without hard links, and a stop once the claim is made: strace
# refuses renameat2 and link on the name and stops the run with SIGSTOP
# right after the call that creates the claim.
CLAIM_STOP = ["strace", "-qq", "-f", "-o", "/dev/null", "-P", "2.msg",
              "-e", "trace=renameat2,link,linkat,openat",
              "-e", "inject=renameat2:error=ENOSYS",
              "-e", "inject=link,linkat:error=EPERM",
              "-e", "inject=openat:signal=SIGSTOP:when=1"]
EXPECTED_IGNORED = b"Unexpected EOF while reading"


def packet_subjects(data):
    """The subjects of the packed messages of a type 2 packet."""
    subjects, p = [], 58
    while p + 2 <= len(data):
        kind, = struct.unpack_from("<H", data, p)
        if kind != 2:
            break
        p += 14 + 20
        fields = []
        for _ in range(4):
            end = data.index(b"\0", p)
            fields.append(data[p:end])
            p = end + 1
        subjects.append(fields[2].decode("latin-1"))
    return subjects


class Node:
    """A crashmail node with an empty netmail directory (or one that holds
    a 1.msg with a mark of 0) and a copy of NOTA that writes there.
    `owner` is the user and group that own the node and that crashmail
    runs as, None for ours."""

    def __init__(self, root, name, nota, tool, highwater=True, owner=None,
                 empty=True):
        self.dir = os.path.join(root, name)
        fl.crashmail_node(self.dir, "Sysop A", "2:5020/100.0",
                          "route", "*:*/*.*", "2:5020/200.0")
        self.netmail = os.path.join(self.dir, "netmail")
        # Or the 1.msg that crashmail_node plants, as a mark of 0.
        if empty:
            os.remove(os.path.join(self.netmail, "1.msg"))
        self.prefs = os.path.join(self.dir, "crashmail.prefs")
        with open(self.prefs) as f:
            prefs = f.read()
        if not highwater:
            prefs = prefs.replace("MSG_HIGHWATER\n", "")
        with open(self.prefs, "w") as f:
            f.write("ALLOWKILLSENT\n" + prefs)
        self.program = fl.make_program(tool, nota, os.path.join(root, name + "-bin"),
                                       self.netmail, "")
        self.owner = owner
        if owner is not None:
            for top, dirs, files in os.walk(self.dir):
                for entry in [top] + [os.path.join(top, n) for n in dirs + files]:
                    os.chown(entry, *owner)
        self.problems = []
        # Subject -> (the scan that must export it, and whether it is K).
        self.written = {}
        self.exported = {}
        self.scans = 0

    def start(self, edition, attributes, subject, prefix=(), umask=None, session=False):
        command = list(prefix) + [os.path.join(os.path.dirname(self.program), edition),
                                  attributes, "Sysop A", "Bob Receiver", "2:5020/200",
                                  subject]
        return subprocess.Popen(
            command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=ENV, cwd=self.dir, start_new_session=session,
            preexec_fn=None if umask is None else lambda: os.umask(umask))

    def finish(self, child, subject, kill_sent, text=b"Poll.\n"):
        out, err = child.communicate(text, timeout=60)
        if child.returncode != 0 or out != b"Done.\n" or err:
            self.problems.append(f"{subject}: status {child.returncode}, "
                                 f"output {out!r} {err[:200]!r}")
        self.written[subject] = (self.scans + 1, kill_sent)

    def write(self, edition, attributes, subject, umask=None):
        self.finish(self.start(edition, attributes, subject, umask=umask),
                    subject, "K" in attributes)

    def scan(self, allowed=()):
        """crashmail SCAN; its packets are moved aside and read. Log lines
        of error level are problems, but for those holding one of
        `allowed`; returns the lines that did."""
        log = os.path.join(self.dir, "crashmail.log")
        before = os.path.getsize(log)
        command = ["crashmail", "SETTINGS", self.prefs, "SCAN"]
        if self.owner is not None:
            command = ["setpriv", f"--reuid={self.owner[0]}",
                       f"--regid={self.owner[1]}", "--clear-groups", "--"] + command
        done = subprocess.run(command, capture_output=True, cwd=self.dir, env=ENV,
                              timeout=60)
        self.scans += 1
        if done.returncode != 0:
            self.problems.append(f"scan {self.scans}: crashmail exited with "
                                 f"{done.returncode}: {done.stdout[-300:]!r}")
        met = []
        with open(log, "rb") as f:
            f.seek(before)
            for line in f.read().splitlines():
                if line[:1] not in (b"!", b"%"):
                    continue
                if any(text in line for text in allowed):
                    met.append(line)
                else:
                    self.problems.append(f"scan {self.scans}: crashmail: "
                                         f"{line.decode('latin-1')}")
        outbound = os.path.join(self.dir, "outbound")
        for name in sorted(os.listdir(outbound)):
            for subject in packet_subjects(fl.read(os.path.join(outbound, name))):
                self.exported.setdefault(subject, []).append(self.scans)
            os.remove(os.path.join(outbound, name))
        return met

    def check(self):
        """The problems of the whole case: what was exported, when, and what
        the netmail directory holds now."""
        problems = list(self.problems)
        for subject, (scan, kill_sent) in self.written.items():
            scans = self.exported.get(subject, [])
            if scans != [scan]:
                problems.append(f"{subject}: exported by scans {scans}, "
                                f"not once by scan {scan}")
        for subject in self.exported:
            if subject not in self.written:
                problems.append(f"a stranger was exported: {subject!r}")
        kept = {}
        for name in os.listdir(self.netmail):
            if name == fl.SERIAL_STATE or fl.SERIAL_NAME.match(name):
                continue
            data = fl.read(os.path.join(self.netmail, name))
            if not fl.MESSAGE.search(name) or len(data) < fl.HEADER_SIZE:
                problems.append(f"left in the netmail directory: {name}")
                continue
            subject = data[72:144].split(b"\0", 1)[0].decode("latin-1")
            # 1.msg holds crashmail's mark, or the mark of 0 planted.
            if name == "1.msg" and subject not in self.written:
                continue
            attribute, = struct.unpack_from("<H", data, 186)
            kept[subject] = (name, attribute & SENT)
            if not attribute & SENT:
                problems.append(f"{name} ({subject}) stays behind, never sent")
        for subject, (_, kill_sent) in self.written.items():
            if kill_sent and kept.get(subject, ("", 0))[1]:
                problems.append(f"{kept[subject][0]} ({subject}) was sent with K, "
                                "but is still there")
            if not kill_sent and subject not in kept:
                problems.append(f"{subject}: its message is gone")
        return problems


def twelve_runs(root, nota, tool, highwater):
    node = Node(root, "hw" if highwater else "plain", nota, tool, highwater)
    for run in range(12):
        edition = "nota-dos" if run % 2 else "nota"
        attributes = "PK" if run // 2 % 2 else "P"
        node.write(edition, attributes, f"run {run}: {edition} {attributes}")
        node.scan()
    fl.report(f"twelve runs of both editions, with K and without, each followed "
              f"by crashmail SCAN ({'MSG_HIGHWATER' if highwater else 'no mark'}, "
              f"ALLOWKILLSENT): each message exported once, none left behind",
              node.check())


def process_state(pid):
    """What /proc says of a process that should have ended: its state, its
    pending and blocked signals, where it waits."""
    said = []
    for name, keep in (("status", ("State", "SigPnd", "ShdPnd", "SigBlk", "TracerPid")),
                       ("wchan", None), ("syscall", None)):
        try:
            with open(f"/proc/{pid}/{name}") as f:
                text = f.read()
        except OSError as error:
            said.append(f"{name}: {error}")
            continue
        if keep:
            said += [line for line in text.splitlines() if line.split(":")[0] in keep]
        else:
            said.append(f"{name}: {text.strip()}")
    return "; ".join(said)


def claim_passed_by_a_scan(root, nota, tool):
    node = Node(root, "claim", nota, tool, empty=False)
    problems = []
    claimed = "the claimed run"
    # strace and the run it traces in a process group of their own, which
    # the signals below reach without knowing the run's pid.
    child = node.start("nota", "", claimed, prefix=CLAIM_STOP, session=True)
    child.stdin.write(b"Poll.\n")
    child.stdin.close()
    child.stdin = None
    # Once the claim is there, the run gets no further than its stop.
    claim = os.path.join(node.netmail, "2.msg")
    for _ in range(3000):
        if os.path.exists(claim) or child.poll() is not None:
            break
        time.sleep(0.01)
    if not os.path.isfile(claim) or os.path.getsize(claim):
        problems.append("the run did not stop with an empty claim 2.msg")
    else:
        node.write("nota-dos", "", "the next run")
        met = node.scan(allowed=(EXPECTED_IGNORED,))
        if not any(b"2.msg" in line for line in met):
            problems.append("the scan did not meet the empty claim 2.msg")
    # A SIGCONT that comes before the stop makes it lapse; one after it
    # ends it.
    for _ in range(3000):
        if child.poll() is not None:
            break
        try:
            os.killpg(child.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass  # all of them ended; strace is about to be reaped
        time.sleep(0.01)
    if child.poll() is None:
        states = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.getpgid(int(entry)) == child.pid:
                        states.append(f"{entry}: {process_state(int(entry))}")
                except OSError:
                    pass
        problems.append("the claimed run did not end once continued: " + " | ".join(states))
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    node.finish(child, claimed, False)
    node.scan()
    fl.report("a scan that skips the empty claim on a share without hard links "
              "and moves its mark past it: the next scan exports the message",
              problems + node.check())


def root_writes_for_the_owner(root, nota, tool):
    name = ("root writes a K message with umask 007 into the owner's netmail "
            "directory: crashmail, run as the owner, exports and removes it")
    if os.geteuid() != 0:
        if fl.under_ci():
            fl.report(name, ["needs root"])
        else:
            print(f"skip {name}: needs root")
        return
    # The owner must reach its node through the work directory.
    os.chmod(root, 0o755)
    node = Node(root, "owned", nota, tool, owner=(OWNER_UID, OWNER_GID),
                empty=False)
    node.write("nota", "PK", "root's poll", umask=0o007)
    node.write("nota-dos", "", "root's note", umask=0o007)
    node.scan()
    fl.report(name, node.check())


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    nota, tool = (os.path.abspath(p) for p in sys.argv[1:3])
    fl.need("crashmail", "strace", "setpriv")
    root = fl.work_root("nota-cs-")
    try:
        twelve_runs(root, nota, tool, highwater=True)
        twelve_runs(root, nota, tool, highwater=False)
        claim_passed_by_a_scan(root, nota, tool)
        root_writes_for_the_owner(root, nota, tool)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    fl.summary("crashmail scans")
    return 1 if fl.results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
