#!/usr/bin/env python3
"""Writes the Windows zip: every file under one top folder, in name order, each with the same
time and nothing else of the machine that packed it (no owner, no permissions, no access or
change times), so that the same files make the same zip whenever and wherever they are packed.
Text files (.txt) get Windows' CR LF line ends.

make_zip.py OUTPUT.zip FOLDER SECONDS NAME=FILE...
  FOLDER   the top folder's name
  SECONDS  the time every entry carries, in seconds since 1970 UTC (SOURCE_DATE_EPOCH)
  NAME     where FILE goes under FOLDER, with / between folders"""
import sys
import time
import zipfile

# MS-DOS attributes, which Windows reads from a zip made on it (made-by "MS-DOS"): a folder, and a
# file as Windows' own zips mark one (and as Python's zipfile needs some attribute set).
DOS_DIRECTORY = 0x10
DOS_ARCHIVE = 0x20
# A zip's times are MS-DOS times, which begin in 1980.
EARLIEST_ZIP_YEAR = 1980


def entry(name, date_time, is_directory):
    info = zipfile.ZipInfo(name, date_time)
    info.create_system = 0
    info.external_attr = DOS_DIRECTORY if is_directory else DOS_ARCHIVE
    info.compress_type = zipfile.ZIP_STORED if is_directory else zipfile.ZIP_DEFLATED
    return info


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main(output, folder, seconds, pairs):
    date_time = time.gmtime(int(seconds))[:6]
    if date_time[0] < EARLIEST_ZIP_YEAR:
        sys.exit(f"make_zip: {seconds} is before {EARLIEST_ZIP_YEAR}, which a zip cannot hold")
    files = {}
    for pair in pairs:
        name, separator, path = pair.partition("=")
        if not separator or not name or name.startswith("/") or name in files:
            sys.exit(f"make_zip: {pair} is not NAME=FILE with a new relative NAME")
        files[name] = path
    directories = {folder + "/"}
    for name in files:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            directories.add(folder + "/" + "/".join(parts[:depth]) + "/")
    entries = sorted(list(directories) + [folder + "/" + name for name in files])
    with zipfile.ZipFile(output, "w") as archive:
        for name in entries:
            if name in directories:
                archive.writestr(entry(name, date_time, True), b"")
                continue
            with open(files[name[len(folder) + 1:]], "rb") as f:
                data = f.read()
            if name.endswith(".txt"):
                data = crlf(data)
            archive.writestr(entry(name, date_time, False), data, compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:])
