#!/usr/bin/env python3
"""Packs a ZIP again so that its bytes depend on its files alone.

cpack writes a ZIP's entries in the order the staging directory lists them,
its DOS times in the local time zone, and each file's access and change
times and owner in an extra field. Here the same files go into a new ZIP in
the order of their names, each with the one time given (in UTC; a ZIP time
has two-second steps and begins in 1980), mode 0755 for a program and 0644
for the rest (0755 for a folder), no extra field, files compressed at
level 9.

Usage: package_zip.py ZIP SOURCE_DATE_EPOCH
"""
import os
import sys
import time
import zipfile

DOS_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC


def repack(path, epoch):
    stamp = time.gmtime(max(epoch, DOS_EPOCH))[:6]
    with zipfile.ZipFile(path) as old:
        entries = [(info, old.read(info)) for info in old.infolist()]
    entries.sort(key=lambda entry: entry[0].filename)
    temporary = path + '.new'
    with zipfile.ZipFile(temporary, 'w') as new:
        for old_info, data in entries:
            info = zipfile.ZipInfo(old_info.filename, stamp)
            info.create_system = 3  # Unix: the mode below is read
            info.compress_type = zipfile.ZIP_DEFLATED
            if old_info.is_dir():
                # As ZipFile.mkdir writes one: stored, with the DOS
                # directory attribute.
                info.external_attr = 0o040755 << 16 | 0x10
                info.compress_type = zipfile.ZIP_STORED
            elif (old_info.external_attr >> 16) & 0o111:
                info.external_attr = 0o100755 << 16
            else:
                info.external_attr = 0o100644 << 16
            new.writestr(info, data, compresslevel=9)
    os.replace(temporary, path)


def main():
    if len(sys.argv) != 3 or not sys.argv[2].isdigit():
        sys.exit('usage: package_zip.py ZIP SOURCE_DATE_EPOCH')
    repack(sys.argv[1], int(sys.argv[2]))


if __name__ == '__main__':
    main()
