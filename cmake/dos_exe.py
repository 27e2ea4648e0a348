#!/usr/bin/env python3
"""Wraps the DOS program's flat image in an MZ header: dos_exe.py IMAGE OUT.

The image is linked at offset 0100h of its segment, as a .COM is. The
header has no relocations; its initial CS and SS are -10h paragraphs from
the load image, which puts them on the PSP, so CS, DS, ES and SS start
out as one segment, with IP at 0100h. The program asks DOS for the whole
64 KiB segment and no more. Behind the load image the file is padded with
zeros to a multiple of 512 bytes, so that the settings trailer appended
behind it starts a sector of its own: setup's write-back then touches one
sector only.
"""

import struct
import sys

HEADER_SIZE = 32
SEGMENT = 0x10000
IMAGE_OFFSET = 0x100


def main():
    image_path, out_path = sys.argv[1:]
    with open(image_path, "rb") as f:
        image = f.read()
    loaded = HEADER_SIZE + len(image)
    room = SEGMENT - IMAGE_OFFSET - len(image)
    if room <= 0:
        sys.exit("dos_exe.py: the image does not fit its segment")
    paragraphs = (room + 15) // 16
    header = struct.pack(
        "<2s13H", b"MZ",
        loaded % 512,                 # bytes in the last page
        (loaded + 511) // 512,        # pages
        0,                            # relocations
        HEADER_SIZE // 16,            # header paragraphs
        paragraphs, paragraphs,       # least and most memory beyond the image
        0xFFF0, 0xFFFC,               # SS, SP
        0,                            # checksum
        IMAGE_OFFSET, 0xFFF0,         # IP, CS
        0x1C, 0)                      # relocation table, overlay
    header += bytes(HEADER_SIZE - len(header))
    data = header + image
    data += bytes(-len(data) % 512)
    with open(out_path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
