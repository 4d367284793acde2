#!/usr/bin/env python3
"""Builds the Windows programs twice, each time configured afresh in a folder of its own, and
compares the shipped programs byte for byte; each also has no link time in its header and the
image checksum that its bytes give, and is the same as the one in the tree's own build.

    repro.py SOURCE_DIR WIN_DIR CMAKE_ARG...    (CMAKE_ARG: the cross build's configuration)
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pefile

PROGRAMS = ["builder/quorvane.exe", "cli/quorvane-cli.exe", "extractor/ostrel.exe"]


def build(source, folder, args, env):
    subprocess.run(["cmake", "-S", source, "-B", folder, *args], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "-j4"], env=env, check=True,
                   stdout=subprocess.DEVNULL)


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def main():
    source, win_dir, args = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3:]
    env = dict(os.environ)
    # Without a fixed date, a build time that enters an image makes the two builds differ.
    env.pop("SOURCE_DATE_EPOCH", None)
    top = pathlib.Path(tempfile.mkdtemp(prefix="qrv-repro-"))
    faults = []
    try:
        # Two folders of different path lengths: no build path may enter an image.
        folders = [top / "one", top / "the-second-build"]
        for folder in folders:
            build(source, str(folder), args, env)
        for rel in PROGRAMS:
            images = [(folder / rel).read_bytes() for folder in folders]
            if images[0] != images[1]:
                faults.append("%s: the two builds differ (%d and %d bytes, first at offset %d)"
                              % (rel, len(images[0]), len(images[1]),
                                 first_difference(*images)))
            pe = pefile.PE(data=images[0], fast_load=True)
            if pe.FILE_HEADER.TimeDateStamp != 0:
                faults.append("%s: time stamp 0x%08X in the header"
                              % (rel, pe.FILE_HEADER.TimeDateStamp))
            if pe.OPTIONAL_HEADER.CheckSum != pe.generate_checksum():
                faults.append("%s: checksum field 0x%08X, the image gives 0x%08X"
                              % (rel, pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()))
            tree = win_dir / rel
            if tree.exists() and tree.read_bytes() != images[0]:
                faults.append("%s: differs from %s" % (rel, tree))
            print("%s: %d bytes, checksum 0x%08X" % (rel, len(images[0]),
                                                     pe.OPTIONAL_HEADER.CheckSum))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for f in faults:
        print("FAIL: " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
