#!/usr/bin/env python3
"""Writes a release zip that is the same byte for byte whenever its files are: entries in the
order given, each stamped with one fixed time and fixed attributes, deflated at one level.
The time is SOURCE_DATE_EPOCH when set, otherwise the time of the commit checked out in
SOURCE_DIR. The zip is replaced only when its bytes change.

Usage: make-zip.py SOURCE_DIR OUTPUT.zip NAME=FILE [NAME=FILE ...]
"""
import io
import os
import subprocess
import sys
import time
import zipfile

# An ordinary file as Windows sees it: attribute "archive", nothing else.
WINDOWS_ARCHIVE_ATTRIBUTE = 0x20
MS_DOS = 0


def release_time(source_dir):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None:
        try:
            epoch = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"], check=True,
                                   capture_output=True, text=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError) as error:
            sys.exit(f"make-zip: no commit time in {source_dir} ({error}); set SOURCE_DATE_EPOCH")
    # A zip keeps local date and time in two-second steps, from 1980 on; UTC is everyone's.
    stamp = time.gmtime(max(int(epoch), 315532800))
    return (stamp.tm_year, stamp.tm_mon, stamp.tm_mday, stamp.tm_hour, stamp.tm_min, stamp.tm_sec - stamp.tm_sec % 2)


def zip_bytes(entries, date_time):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = MS_DOS
            info.external_attr = WINDOWS_ARCHIVE_ATTRIBUTE
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as file:
                archive.writestr(info, file.read(), compresslevel=9)
    return buffer.getvalue()


def main(arguments):
    if len(arguments) < 3 or any("=" not in entry for entry in arguments[2:]):
        sys.exit(__doc__)
    source_dir, output = arguments[0], arguments[1]
    entries = [tuple(entry.split("=", 1)) for entry in arguments[2:]]
    data = zip_bytes(entries, release_time(source_dir))
    try:
        with open(output, "rb") as file:
            if file.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output + ".part", "wb") as file:
        file.write(data)
    os.replace(output + ".part", output)
    print(f"Packed {output}")


if __name__ == "__main__":
    main(sys.argv[1:])
