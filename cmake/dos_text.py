#!/usr/bin/env python3
"""A formatted manual as a DOS text file: dos_text.py IN OUT.

Drops the overstrikes of bold and underlined characters (X BS X, _ BS X),
ends each line with CR LF, and refuses a character that code page 437
does not show as itself (anything but printable ASCII).
"""
import re
import sys


def main():
    source, target = sys.argv[1:]
    with open(source, "rb") as f:
        text = f.read()
    text = re.sub(rb".\x08", b"", text)
    lines = text.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    for number, line in enumerate(lines, 1):
        bad = [b for b in line if b < 0x20 or b > 0x7e]
        if bad:
            sys.exit("dos_text.py: line %d holds byte %02x" % (number, bad[0]))
    with open(target, "wb") as f:
        f.write(b"".join(line.rstrip() + b"\r\n" for line in lines))


if __name__ == "__main__":
    main()
