#!/usr/bin/env python3
"""The Windows programs' resources, read back with windres: each carries a
version resource naming the product NOTA, the project's version and the
licence's copyright line, and the manifest that names the Windows versions
from the oldest one claimed on, takes long paths and runs as its invoker.

Usage: resources_test.py WINDRES VERSION OLDEST LICENSE PROGRAM...
  WINDRES  the build's windres (it reads a program's resources as .rc text)
  VERSION  the project's version, as the version resource must give it
  OLDEST   the oldest Windows claimed: 7, 8, 8.1 or 10
  LICENSE  the licence, whose "Copyright" line the resource gives
  PROGRAM  nota.exe, nota-dos.exe, nota-settings.exe of the build
Exit status: 0 when every check passed, 1 when one failed, 2 on bad usage.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# The supportedOS ids of Microsoft's manifest documentation, oldest first.
SUPPORTED_OS = [
    ('7', '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}'),
    ('8', '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}'),
    ('8.1', '{1f676c76-80e1-4239-95bb-83d0f6d0da78}'),
    ('10', '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'),
]
ASM_V3 = '{urn:schemas-microsoft-com:asm.v3}'
COMPATIBILITY = '{urn:schemas-microsoft-com:compatibility.v1}'
WINDOWS_SETTINGS = '{http://schemas.microsoft.com/SMI/2016/WindowsSettings}'

problems = []


def expect(what, got, want):
    if got != want:
        problems.append('%s: got %r, want %r' % (what, got, want))


def rc_string(text):
    """One "..." string of windres's .rc output as text."""
    return text.replace('""', '"').replace('\\n', '\n').replace('\\r', '\r') \
               .replace('\\t', '\t').replace('\\\\', '\\')


def resources(windres, program):
    run = subprocess.run([windres, '-i', program, '-O', 'rc'],
                         capture_output=True, text=True)
    if run.returncode != 0:
        problems.append('%s: windres reads no resources: %s'
                        % (os.path.basename(program), run.stderr.strip()))
    out = run.stdout
    values = dict(re.findall(r'^\s*VALUE "([A-Za-z]+)", "((?:[^"]|"")*)"$', out, re.M))
    versions = re.findall(r'^\s*(FILEVERSION|PRODUCTVERSION) ([0-9, ]+)$', out, re.M)
    manifest = re.search(r'^1 24 .*?\nBEGIN\n(.*?)\nEND$', out, re.M | re.S)
    text = ''
    if manifest:
        text = ''.join(rc_string(s) for s in
                       re.findall(r'^\s*"((?:[^"]|"")*)"$', manifest.group(1), re.M))
    return values, dict(versions), text


def check(windres, version, oldest, copyright_line, program):
    name = os.path.basename(program)
    values, versions, manifest = resources(windres, program)
    original = 'nota-settings.exe' if name == 'nota-settings.exe' else 'nota.exe'
    expect(name + ' ProductName', values.get('ProductName'), 'NOTA')
    expect(name + ' ProductVersion', values.get('ProductVersion'), version)
    expect(name + ' FileVersion', values.get('FileVersion'), version)
    expect(name + ' LegalCopyright', values.get('LegalCopyright'), copyright_line)
    expect(name + ' OriginalFilename', values.get('OriginalFilename'), original)
    numbers = ', '.join((version.split('.') + ['0'] * 4)[:4])
    expect(name + ' FILEVERSION', versions.get('FILEVERSION'), numbers)
    expect(name + ' PRODUCTVERSION', versions.get('PRODUCTVERSION'), numbers)
    try:
        root = ElementTree.fromstring(manifest.encode('utf-8'))
    except ElementTree.ParseError as error:
        problems.append('%s: no manifest to read (%s)' % (name, error))
        return
    levels = [e.get('level') for e in root.iter(ASM_V3 + 'requestedExecutionLevel')]
    expect(name + ' requestedExecutionLevel', levels, ['asInvoker'])
    long_paths = [e.text for e in root.iter(WINDOWS_SETTINGS + 'longPathAware')]
    expect(name + ' longPathAware', long_paths, ['true'])
    ids = [e.get('Id') for e in root.iter(COMPATIBILITY + 'supportedOS')]
    names = [n for n, _ in SUPPORTED_OS]
    want = [i for _, i in SUPPORTED_OS[names.index(oldest):]] if oldest in names else None
    expect(name + ' supportedOS from Windows ' + oldest, ids, want)


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    windres, version, oldest, licence = sys.argv[1:5]
    with open(licence, encoding='utf-8') as f:
        lines = [line.strip() for line in f if line.startswith('Copyright ')]
    copyright_line = lines[0] if lines else None
    for program in sys.argv[5:]:
        check(windres, version, oldest, copyright_line, program)
    for problem in problems:
        print('FAIL ' + problem)
    if not problems:
        print('ok   the version resource and the manifest of %d programs'
              % (len(sys.argv) - 5))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
