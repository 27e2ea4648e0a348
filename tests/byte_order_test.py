#!/usr/bin/env python3
"""Byte order: a build writes the same bytes as a reference build.

Usage: byte_order_test.py REFERENCE TESTED TRAILER_TOOL [EMULATOR...]

  REFERENCE     another build's finished nota (normally the x86_64 one),
                run as it is
  TESTED        this build's finished nota, run through EMULATOR if given
  TRAILER_TOOL  nota_trailer of the build machine, to give both copies the
                same settings

Both programs get one fixed set of runs in the same directory, one after
the other: both editions, names, subjects and texts of many kinds, every
attribute, every address form, an origin with a point, a run that fails,
and the setup dialog. Every run's exit status and output, every message
file and the trailer the setup dialog writes must be the same bytes. Only
the message time may differ between the two: the date field and the MSGID
serial are compared masked. In each file the serial must be the moment the
date field shows (TZ=UTC), or above it where runs in the same second
counted on; each message's serial must be above the one before it in the
same directory, and the directory's state name (.nota-serial. and eight
hexadecimal digits) must hold the last one, and its lock file .nota-serial
tell it too.

Exit status: 0 when everything matched, 1 otherwise, 2 on bad usage.
"""

import calendar
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# The fault suites' module: program copies and the files' layout. No
# cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "faults"))
from faultlib import (DATE_OFFSET, DATE_SIZE, HEADER_SIZE,  # noqa: E402
                      SERIAL_NAME, SERIAL_STATE, TRAILER_SIZE,
                      make_program)

SERIAL = re.compile(rb"\x01MSGID: [^ \r]+ ([0-9A-F]{8})\r")

EVERY_BYTE = bytes(range(1, 256)).replace(b"\x1a", b"")
TEXTS = {
    "lines": b"Hello, Mira!\nSecond line\r\nno end",
    "empty": b"",
    "high bytes and control": EVERY_BYTE,
    "ends at 0x1a": b"kept\n\x1aignored\n",
    "long line": b"x" * 5000 + b"\n",
}

# (edition, arguments, text): one run each, in this order.
RUNS = [
    ("nota", ["PCK", "Kestro", "Mira Holst", "1:2/3", "Poll message"], "lines"),
    ("nota-dos", ["pcafkhqrdteul", "A" * 40, "B" * 40, "123/45", "S" * 80],
     "high bytes and control"),
    ("nota", ["DTEU", "From", "To", "3:4/5.6", "flags and a point"], "empty"),
    ("nota-dos", ["", "From", "To", "65535:65535/65535.65535", "largest"],
     "ends at 0x1a"),
    ("nota", ["hxz", "From", "To", "70000:65536/1.2 and more", "low bits"],
     "long line"),
    ("nota-dos", ["K", "", "", "5020/7", "own zone"], "lines"),
    ("nota", ["P", "a", "b", "not an address", "fails"], "lines"),
]


def run(command, stdin=b"", cwd=None):
    environment = dict(os.environ, TZ="UTC", LC_ALL="C")
    done = subprocess.run(command, input=stdin, cwd=cwd, env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)
    return done.returncode, done.stdout, done.stderr


def sample(work, program, prefix, trailer_tool):
    """Runs the fixed set with one program; returns {name: bytes}."""
    if os.path.exists(work):
        shutil.rmtree(work)
    for sub in ("net", "net2", "work"):
        os.makedirs(os.path.join(work, sub))
    nota = make_program(trailer_tool, program, os.path.join(work, "bin"),
                        os.path.join(work, "net"), "", "2:5020/100.7")

    got = {"factory trailer": read(program)[-TRAILER_SIZE:]}
    for number, (edition, args, text) in enumerate(RUNS, 1):
        status, out, err = run(prefix + [os.path.join(work, "bin", edition)]
                               + args, TEXTS[text], os.path.join(work, "work"))
        got["run %d (%s %s)" % (number, edition, text)] = (
            b"status %d\nout %r\nerr %r\n" % (status, out, err))

    answers = ("%s\n21:22/23.24\nnul\n" % os.path.join(work, "net2")).encode()
    status, out, err = run(prefix + [os.path.join(work, "bin", "nota-dos"),
                                     "/setup"], answers,
                           os.path.join(work, "work"))
    got["setup run"] = b"status %d\nout %r\nerr %r\n" % (status, out, err)
    got["trailer after setup"] = read(nota)[-TRAILER_SIZE:]
    status, out, err = run(prefix + [nota, "CF", "Sysop", "Mira Holst",
                                     "1:2/3.4", "after setup"],
                           TEXTS["lines"], os.path.join(work, "work"))
    got["run after setup"] = b"status %d\nout %r\nerr %r\n" % (status,
                                                                 out, err)

    for sub in ("net", "net2"):
        for name in sorted(os.listdir(os.path.join(work, sub))):
            got[sub + "/" + name] = read(os.path.join(work, sub, name))
    return got


def read(path):
    with open(path, "rb") as f:
        return f.read()


def masked(name, data, problems):
    """The message with its time masked; checks that date and serial agree."""
    if len(data) < HEADER_SIZE:
        problems.append("%s: %d bytes, shorter than a header" % (name, len(data)))
        return data
    date = data[DATE_OFFSET:DATE_OFFSET + DATE_SIZE]
    serial = SERIAL.search(data, HEADER_SIZE)
    if serial is None:
        problems.append("%s: no MSGID serial" % name)
        return data
    try:
        shown = time.strptime(date.rstrip(b"\0").decode(), "%d %b %y  %H:%M:%S")
    except ValueError:
        problems.append("%s: date field %r" % (name, date))
    else:
        # Every run of the set may have fallen into one second.
        ahead = (int(serial.group(1), 16) - calendar.timegm(shown)) % 2**32
        if ahead > len(RUNS):
            problems.append("%s: serial %s is neither the moment of date %r "
                            "nor counted on from it"
                            % (name, serial.group(1).decode(), date))
    data = data[:DATE_OFFSET] + b"#" * DATE_SIZE + data[DATE_OFFSET + DATE_SIZE:]
    start, end = serial.span(1)
    return data[:start] + b"#" * (end - start) + data[end:]


def serial_problems(got, build):
    """The serials of one build's directories: each above the one before,
    in the order the messages were written, the last one in the state."""
    problems = []
    for sub in ("net", "net2"):
        names = sorted((n for n in got if n.startswith(sub + "/") and
                        n.endswith(".msg")),
                       key=lambda n: int(n.split("/")[1].split(".")[0]))
        serials = []
        for name in names:
            match = SERIAL.search(got[name], HEADER_SIZE)
            if match:
                serials.append(int(match.group(1), 16))
        if any(b <= a for a, b in zip(serials, serials[1:])):
            problems.append("%s build, %s: serials not each above the one "
                            "before: %s" % (build, sub, ["%08X" % s for s in serials]))
        states = [n.split("/")[1] for n in got if n.startswith(sub + "/") and
                  SERIAL_NAME.match(n.split("/")[1])]
        if serials and states != [SERIAL_STATE + ".%08X" % serials[-1]]:
            problems.append("%s build, %s: the state names are %r, not the "
                            "last serial %08X" % (build, sub, states, serials[-1]))
        told = got.get(sub + "/" + SERIAL_STATE)
        if serials and told not in (None, b"", b"%08X\n" % serials[-1]):
            problems.append("%s build, %s: the lock file tells %r, not the "
                            "last serial %08X" % (build, sub, told, serials[-1]))
    return problems


def main(argv):
    if len(argv) < 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    reference, tested, trailer_tool, emulator = (argv[1], argv[2], argv[3],
                                                  argv[4:])
    work_root = tempfile.mkdtemp(prefix="nota-byte-order.")
    try:
        work = os.path.join(work_root, "w")
        expected = sample(work, reference, [], trailer_tool)
        actual = sample(work, tested, emulator, trailer_tool)
    finally:
        shutil.rmtree(work_root)

    problems = serial_problems(expected, "reference") + \
        serial_problems(actual, "tested")
    for got in (expected, actual):
        for name in [n for n in got if SERIAL_NAME.match(n.split("/")[-1])]:
            del got[name]
    messages = [n for n in expected if n.startswith("net") and
                not n.endswith("/" + SERIAL_STATE)]
    # Every run but the failing one, and the one after setup.
    if len(messages) != len(RUNS):
        problems.append("reference wrote %d messages: %s"
                        % (len(messages), messages))
    for name in sorted(set(expected) | set(actual)):
        if name not in actual or name not in expected:
            problems.append("%s: only in the %s build's results" % (
                name, "reference" if name in expected else "tested"))
            continue
        want, have = expected[name], actual[name]
        if name.endswith("/" + SERIAL_STATE):
            # The lock file tells the last serial, as the state's name
            # does: both are checked against each build's own messages
            # above.
            want = have = b"########\n"
        elif name.startswith("net"):
            want = masked(name + " (reference)", want, problems)
            have = masked(name, have, problems)
        if want != have:
            at = next((i for i, (a, b) in enumerate(zip(want, have)) if a != b),
                      min(len(want), len(have)))
            problems.append("%s: differs at byte %d (reference %r, tested %r)"
                            % (name, at, want[at:at + 16], have[at:at + 16]))
        else:
            print("same  %s (%d bytes)" % (name, len(have)))
    for problem in problems:
        print("FAIL  " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
