#!/usr/bin/python3
"""Peak memory of `quorvane list`, `list --json` and `verify` on a format-2 archive of very
many entries: a small file whose directory unpacks to nearly its 64 MiB limit.

    bench/many_entries.py [--build DIR] [--before QUORVANE] [--wine] [--before-cli EXE]
                          [--entries N] [--runs N] [--cache DIR] [--note TEXT] [--results FILE]

The archive is made here byte by byte (docs/FORMAT.md): N empty files of distinct four-character
names (digits, lower-case letters and punctuation, so that no two are one name to Windows and
none is a device), the directory LZMA2 (xz's raw encoder at preset 6), the data stored and empty.
Each command's peak resident size is `/usr/bin/time -f %M` (the kernel's VmHWM), its output
thrown away, the median of --runs runs; --before gives another `quorvane` to run side by side
(an older build). --wine measures `wine quorvane-cli.exe` too (a fresh prefix, own Xvfb;
Wine's own share included), --before-cli an older one beside it. The goal: each within a small multiple (at most 2x) of the unpacked
directory. --results puts the section into FILE (e.g. bench/RESULTS.md) in place of an earlier
one, between the markers below, or at its end.
"""

import argparse
import datetime
import itertools
import lzma
import os
import pathlib
import shutil
import statistics
import struct
import subprocess
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "scripts"))
sys.path.insert(0, str(ROOT / "tests" / "wine"))
from lzma_decode import put_section  # noqa: E402
import wine_prefix  # noqa: E402
import winelib  # noqa: E402

BEGIN = "<!-- many_entries.py: begin -->"
END = "<!-- many_entries.py: end -->"
GOAL = 2.0
ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz-_!#$%&'()+,;=@[]^`{}~"
DEVICES = {"com%d" % i for i in range(10)} | {"lpt%d" % i for i in range(10)}
COMMANDS = [("list", ["list"]), ("list --json", ["list", "--json"]), ("verify", ["verify"])]


def names(n):
    out = []
    for letters in itertools.product(ALPHABET, repeat=4):
        name = "".join(letters)
        if name not in DEVICES:
            out.append(name.encode())
            if len(out) == n:
                return out
    sys.exit("at most %d entries" % len(out))


def make_archive(path, n):
    """The archive; returns the unpacked directory's length."""
    paths = names(n)
    columns = (bytes(n) + b"".join(struct.pack("<H", len(p)) for p in paths) + bytes(8 * n) +
               b"".join(paths) + bytes(8 * n + n + 4 * n))  # times, attributes, CRCs
    stored = lzma.compress(columns, format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA2, "preset": 6}])
    image = b"MZ stand-in image"
    header = struct.pack("<HBBIQQIIIIBHH", 2, 0, 0, 0, 0, 0, zlib.crc32(b""), n, len(columns),
                         len(stored), 1, 0, 0)
    meta = zlib.crc32(header + stored)
    fresh = path.with_name(path.name + ".new")
    fresh.write_bytes(image + header + stored + struct.pack("<Q", len(image)) + b"QRV2" +
                      struct.pack("<I", meta))
    os.replace(fresh, path)
    return len(columns)


def peak_kib(argv, env=None):
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + [str(a) for a in argv], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=900)
    if r.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(map(str, argv)), r.stderr))
    return int(r.stderr.strip().splitlines()[-1])


def wine_environment(cache):
    """(Xvfb, environment, drive C) of a fresh prefix below cache."""
    prefix = cache / "prefix"
    shutil.rmtree(prefix, ignore_errors=True)
    xvfb, display = winelib.start_xvfb()
    env = wine_prefix.environment(prefix=prefix)
    env.update(DISPLAY=display, WINEPREFIX=str(prefix))
    wine_prefix.prepare(prefix, env)
    return xvfb, env, prefix / "drive_c"


def spread(values):
    return "%d (%d-%d)" % (statistics.median(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--before", help="another quorvane to measure side by side")
    ap.add_argument("--wine", action="store_true", help="quorvane-cli.exe under Wine too")
    ap.add_argument("--before-cli", help="another quorvane-cli.exe to measure side by side")
    ap.add_argument("--entries", type=int, default=3300000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cache", default="/tmp/qrv-bench-cache")
    ap.add_argument("--note", help="a line about what --before and --before-cli are")
    ap.add_argument("--results", help="also put the section into this file")
    a = ap.parse_args()
    quorvane = pathlib.Path(a.build) / "cli" / "quorvane"
    cache = pathlib.Path(a.cache)
    cache.mkdir(parents=True, exist_ok=True)
    archive = cache / ("many-%d.exe" % a.entries)
    d = make_archive(archive, a.entries)
    one = cache / "many-1.exe"  # each program's own share: its peak on one entry
    make_archive(one, 1)
    # (label, the program's command line, its environment, the archive as it names it)
    programs = [("before", [pathlib.Path(a.before)], None, str(archive))] if a.before else []
    programs.append(("this build", [quorvane], None, str(archive)))
    xvfb = None
    try:
        if a.wine:
            xvfb, env, drive = wine_environment(cache)
            shutil.copyfile(archive, drive / archive.name)
            shutil.copyfile(one, drive / one.name)
            cli = pathlib.Path(a.build) / "win" / "cli" / "quorvane-cli.exe"
            for label, exe, name in (("before, quorvane-cli.exe", a.before_cli, "before.exe"),
                                     ("quorvane-cli.exe", cli, "quorvane-cli.exe")):
                if exe:
                    shutil.copyfile(exe, drive / name)
                    programs.append((label, ["wine", "C:\\" + name], env, "C:\\" + archive.name))
        peaks = {}
        for _ in range(a.runs):  # round by round, the programs side by side
            for label, program, program_env, named in programs:
                small = named.replace(archive.name, one.name)
                for command, args in COMMANDS:
                    peaks.setdefault((label, command), []).append(
                        peak_kib(program + args + [named], program_env))
                    peaks.setdefault((label, command, 1), []).append(
                        peak_kib(program + args + [small], program_env))
    finally:
        if xvfb:
            subprocess.run(["wineserver", "-k"], env=env, check=False)
            xvfb.kill()
            xvfb.wait()
    d_kib = d / 1024

    def growth(label, command):
        return (statistics.median(peaks[(label, command)]) -
                statistics.median(peaks[(label, command, 1)])) / d_kib

    lines = [
        "### Memory of list and verify on a format-2 archive of %s entries" % format(a.entries, ","),
        "",
        "- date: %s; `bench/many_entries.py --runs %d%s%s%s`" % (
            datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), a.runs,
            " --before OLD" if a.before else "", " --wine" if a.wine else "",
            " --before-cli OLD.exe" if a.before_cli else ""),
        "- archive: %s bytes, %s empty files of four-character names, directory LZMA2, "
        "unpacked %s bytes (%d KiB)" % (format(archive.stat().st_size, ","),
                                        format(a.entries, ","), format(d, ","), d_kib),
    ] + (["- " + a.note] if a.note else []) + [
        "- peak resident KiB (`/usr/bin/time -f %%M`), median (min-max) of %d runs, output to "
        "/dev/null; then what it grew by over the same program's peak on an archive of one entry, "
        "in unpacked directories" % a.runs,
        "",
        "| command | " + " | ".join(label for label, _, _, _ in programs) + " |",
        "|---|" + "---|" * len(programs),
    ]
    for command, _ in COMMANDS:
        lines.append("| `%s` | " % command + " | ".join(
            "%s, +%.2fx" % (spread(peaks[(label, command)]), growth(label, command))
            for label, _, _, _ in programs) + " |")
    lines.append("")
    for label in ("this build", "quorvane-cli.exe"):
        for command, _ in COMMANDS:
            if (label, command) in peaks:
                ratio = growth(label, command)
                lines.append("- %s: %s `%s` grows by at most %.1fx the unpacked directory: %.2fx" % (
                    "met" if ratio <= GOAL else "NOT met", label, command, GOAL, ratio))
    text = "\n".join(lines)
    print(text)
    if a.results:
        put_section(pathlib.Path(a.results), text, BEGIN, END)


if __name__ == "__main__":
    main()
