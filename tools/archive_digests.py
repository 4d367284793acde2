#!/usr/bin/env python3
"""Builds a fixed set of archives with one `quorvane` and prints each one's size and SHA-256, so
that a change that must not alter the archives can be checked against the tree before it.

    tools/archive_digests.py QUORVANE [--stubs DIR] > before.txt     (the old tree's program)
    tools/archive_digests.py QUORVANE [--stubs DIR] --compare before.txt

The set: the sample folder (examples/sample) as format 1; the settings-file form
(examples/sample.qrv); format 2 at levels 0, 6 and 9, of the folder, of the settings file and
of a tree made here (about 1 MiB of text and bytes in subfolders, an empty folder: enough for
level 0 to differ from 6 and 9); each format with --icon and --version-info (an icon file of
two bitmap images made here, texts in Japanese); format 2 with --wait. --stubs DIR adds the
sizes of DIR/ostrel.exe and DIR/ostrelz.exe (the stubs the program carries, e.g.
build/win/extractor). --compare exits 1, naming each line that differs, when the output is not
the file's.
"""

import argparse
import hashlib
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile

SOURCE = pathlib.Path(__file__).resolve().parents[1]
NAME = "サンプル アプリ"
CMD = "notepad.exe はじめに.txt"
VERSION_INFO = ["FileDescription=サンプルの説明", "ProductName=Quorvane サンプル",
                "CompanyName=Example 株式会社", "FileVersion=1.2.3.4", "ProductVersion=2.5",
                "LegalCopyright=(C) 2024", "OriginalFilename=sample.exe"]


def icon_image(size, bits, seed):
    """A DIB as an icon file holds it: the header, the palette, the pixels and the mask."""
    colours = 1 << bits if bits <= 8 else 0
    xor_row = (size * bits + 31) // 32 * 4
    and_row = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0,
                         (xor_row + and_row) * size, 0, 0, colours, 0)
    palette = bytes((i * seed) & 0xFF for i in range(4 * colours))
    pixels = bytes((x + y * seed) & 0xFF for y in range(size) for x in range(xor_row))
    mask = bytes(0x0F if y % 2 else 0xF0 for y in range(size) for _ in range(and_row))
    return header + palette + pixels + mask


def icon_file():
    images = [(16, 4, icon_image(16, 4, 3)), (32, 8, icon_image(32, 8, 7))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        out += struct.pack("<BBBBHHII", size, size, 16 if bits == 4 else 0, 0, 1, bits,
                           len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


def make_tree(top):
    """Files that compress, and one that does not, in two levels of folders and an empty one;
    the same bytes on every run."""
    words = ["archive", "entry", "folder", "stream", "window", "header", "はじめに", "展開"]
    state = 12345
    for i in range(6):
        folder = top / "tree" / ("part %d" % (i % 3)) / ("level %d" % (i % 2))
        folder.mkdir(parents=True, exist_ok=True)
        chosen = []
        for _ in range(30000):
            state = (state * 1103515245 + 12345) % 2**31
            chosen.append(words[state >> 16 & 7] + str(state >> 20 & 15))
        (folder / ("text %d.txt" % i)).write_text(" ".join(chosen), encoding="utf-8")
    noise = b"".join(hashlib.sha256(b"%d" % k).digest() for k in range(6000))
    (top / "tree" / "noise.bin").write_bytes(noise)
    (top / "tree" / "empty").mkdir()


def cases(top):
    """(name, arguments, the archive it writes) for each archive of the set."""
    folder = ["--name", NAME, "--folder", "examples/sample", "--cmd", CMD]
    resources = ["--icon", str(top / "sample.ico")]
    for item in VERSION_INFO:
        resources += ["--version-info", item]
    settings_out = top / "build" / "sample-qrv.exe"
    rows = [("format 1, the folder", folder, "f1.exe"),
            ("format 1, the settings file", ["examples/sample.qrv"], settings_out),
            ("format 1, --icon --version-info", folder + resources, "f1-resources.exe")]
    for level in (0, 6, 9):
        rows.append(("format 2, level %d, the folder" % level,
                     folder + ["--compress=%d" % level], "f2-%d.exe" % level))
        rows.append(("format 2, level %d, the settings file" % level,
                     ["examples/sample.qrv", "--compress=%d" % level], settings_out))
        rows.append(("format 2, level %d, a larger tree" % level,
                     ["--name", NAME, "--folder", "tree", "--compress=%d" % level],
                     "f2-tree-%d.exe" % level))
    rows.append(("format 2, --icon --version-info", folder + ["--compress"] + resources,
                 "f2-resources.exe"))
    rows.append(("format 2, --wait", folder + ["--compress", "--wait"], "f2-wait.exe"))
    for name, args, out in rows:
        if isinstance(out, str):
            args = args + ["--out", out]
            out = top / out
        yield name, args, out


def digests(quorvane, stubs):
    lines = []
    top = pathlib.Path(tempfile.mkdtemp(prefix="qrv-digests-"))
    try:
        shutil.copytree(SOURCE / "examples", top / "examples")
        (top / "build").mkdir()
        (top / "sample.ico").write_bytes(icon_file())
        make_tree(top)
        for name, args, out in cases(top):
            r = subprocess.run([str(quorvane), "build", "-q"] + args, cwd=top,
                               capture_output=True, text=True)
            if r.returncode != 0:
                sys.exit("%s: quorvane build failed (%d): %s" % (name, r.returncode, r.stderr))
            data = out.read_bytes()
            out.unlink()
            lines.append("%-40s %9d %s" % (name, len(data), hashlib.sha256(data).hexdigest()))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    if stubs:
        for stub in ("ostrel.exe", "ostrelz.exe"):
            size = (pathlib.Path(stubs) / stub).stat().st_size
            lines.append("%-40s %9d" % ("stub " + stub, size))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("quorvane")
    parser.add_argument("--stubs")
    parser.add_argument("--compare")
    args = parser.parse_args()
    lines = digests(pathlib.Path(args.quorvane).resolve(), args.stubs)
    if not args.compare:
        print("\n".join(lines))
        return 0
    before = pathlib.Path(args.compare).read_text().splitlines()
    differ = [(a, b) for a, b in zip(before, lines) if a != b]
    for a, b in differ:
        print("before: %s\nnow:    %s" % (a, b))
    if len(before) != len(lines):
        print("before: %d lines, now %d" % (len(before), len(lines)))
    same = not differ and len(before) == len(lines)
    print("%d lines compared: %s" % (len(lines), "the same" if same else "DIFFERENT"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
