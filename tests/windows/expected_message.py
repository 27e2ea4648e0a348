#!/usr/bin/env python3
"""The bytes of the message file NOTA writes, for the end-to-end tests.

Usage: expected_message.py FROM TO SUBJECT ATTRIBUTES DEST ORIGIN SERIAL TEXT

ATTRIBUTES is the attribute argument as typed; DEST and ORIGIN are
zone:net/node.point; SERIAL is the message time in hex (as the MSGID line
shows it), whose UTC date goes into the header; TEXT is a file holding
standard input. Writes the file's bytes to standard output.
"""
import struct
import sys
import time

WORD_BITS = {"P": 0x0001, "C": 0x0002, "A": 0x0010, "K": 0x0080, "L": 0x0100,
             "H": 0x0200, "F": 0x0800, "Q": 0x1000, "R": 0x2000}
FLAG_NAMES = [("D", "DIR"), ("T", "TFS"), ("E", "KFS"), ("U", "FPU")]


def address(text):
    zone, rest = text.split(":")
    net, rest = rest.split("/")
    node, point = rest.split(".")
    return int(zone), int(net), int(node), int(point)


def field(text, width):
    data = text.encode("latin-1")[: width - 1]
    return data + b"\0" * (width - len(data))


def main():
    from_name, to_name, subject, attributes, dest, orig, serial, text = sys.argv[1:]
    moment = int(serial, 16)
    dz, dn, df, dp = address(dest)
    oz, on, of, op = address(orig)
    word = 0x0100
    for c in attributes.upper():
        word |= WORD_BITS.get(c, 0)
    date = time.strftime("%d %b %y  %H:%M:%S", time.gmtime(moment))
    header = (field(from_name, 36) + field(to_name, 36) + field(subject, 72) +
              field(date, 20) +
              struct.pack("<HHHHHH", 0, df, of, 0, on, dn) + b"\0" * 8 +
              struct.pack("<HHH", 0, word, 0))
    assert len(header) == 190
    lines = "\x01INTL %u:%u/%u %u:%u/%u\r" % (dz, dn, df, oz, on, of)
    lines += "\x01MSGID: %u:%u/%u" % (oz, on, of)
    if op:
        lines += ".%u" % op
    lines += " %08X\r" % moment
    if op:
        lines += "\x01FMPT %u\r" % op
    if dp:
        lines += "\x01TOPT %u\r" % dp
    flags = [name for c, name in FLAG_NAMES if c in attributes.upper()]
    if flags:
        lines += "\x01FLAGS " + " ".join(flags) + "\r"
    with open(text, "rb") as f:
        body = f.read().replace(b"\r", b"").replace(b"\n", b"\r")
    sys.stdout.buffer.write(header + lines.encode("latin-1") + body + b"\0")


main()
