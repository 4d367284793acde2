#!/usr/bin/python3
"""Both extractor stubs under Wine on many small files in one folder, against the floor of any
Windows extractor there, and against the stub images of an earlier tree.

    bench/stub_files.py [--build DIR] [--runs N] [--count N] [--old DIR] [--results FILE]

Payload (made once into --cache): --count files of 1-16 KiB (default 20,000) in one flat folder,
slices of one random pool as bench.py's small set. Built into a format-1 archive (`quorvane
build`) and a format-2 one (`quorvane build --compress`); with --old DIR, the same archives
again behind the stub images found in DIR (`ostrel.exe`, `ostrelz.exe`: copies of an earlier
build's, to set a change against the tree before it).

Under Wine a new name makes Wine list the whole folder (its names are compared without case),
so creating N files in one folder costs about N^2 / 2 names read: what a stub adds per entry in
the target folder shows here. Each run of `wine PROGRAM` (its own prefix and Xvfb display,
persistent wineserver) is timed from start to exit, round by round (every case once per round);
before it the extraction folder is removed and the archive read once (untimed), after it the
files are counted. The format-1 stub shows its fixed 1 s banner, which is taken off its time;
the format-2 stub runs with /S. The floor: bench/reference/extract_floor.cpp (CreateFileA,
WriteFile in 64 KiB pieces, CloseHandle per entry) on the format-1 archive.

Goal: each stub at most 1.2 x the floor, and at most 1.1 x the same stub of --old where given
(the cost kept within the old one, noise allowed).

--results puts the section into FILE (e.g. bench/RESULTS.md) in place of an earlier one,
between the markers below, or at its end.
"""

import argparse
import datetime
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "scripts"))
sys.path.insert(0, str(ROOT / "tests" / "wine"))
sys.path.insert(0, str(ROOT / "bench"))
import wine_prefix  # noqa: E402
import winelib  # noqa: E402
from bench import compile_references  # noqa: E402
from lzma_decode import put_section  # noqa: E402

BEGIN = "<!-- stub_files.py: begin -->"
END = "<!-- stub_files.py: end -->"
BANNER_S = 1.0
FLOOR_GOAL = 1.2
OLD_GOAL = 1.1


def make_payload(cache, count):
    """cache/small-COUNT: the files, made once under another name and then moved over."""
    folder = cache / ("small-%d" % count)
    if folder.exists():
        return folder
    work = cache / ("small-%d.new" % count)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    rnd = random.Random(20240602)
    pool = rnd.randbytes(8 << 20)
    for i in range(count):
        size = rnd.randint(1024, 16384)
        start = rnd.randrange(len(pool) // 2)
        (work / ("f%05d.dat" % i)).write_bytes(pool[start:start + size])
    os.replace(work, folder)
    return folder


def timed(env, argv, cwd):
    """(seconds, exit code) of one run."""
    t0 = time.monotonic()
    code = subprocess.run([str(x) for x in argv], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=1800).returncode
    return time.monotonic() - t0, code


def spread(values):
    return "%.1f s (%.1f-%.1f)" % (statistics.median(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--count", type=int, default=20000)
    ap.add_argument("--old", help="a folder with the stub images of an earlier tree")
    ap.add_argument("--cache", default="/tmp/qrv-stub-files")
    ap.add_argument("--results", help="also put the section into this file")
    a = ap.parse_args()
    build = pathlib.Path(a.build)
    quorvane = build / "cli" / "quorvane"
    stubs = {"new": (build / "win/extractor/ostrel.exe", build / "win/extractor/ostrelz.exe")}
    if a.old:
        stubs["old"] = (pathlib.Path(a.old) / "ostrel.exe", pathlib.Path(a.old) / "ostrelz.exe")
    for p in [quorvane] + [s for pair in stubs.values() for s in pair]:
        if not p.exists():
            sys.exit("no %s: build the tree first" % p)
    payload = make_payload(pathlib.Path(a.cache), a.count)
    names = sorted(p.name for p in payload.iterdir())

    work = pathlib.Path(tempfile.mkdtemp(prefix="qrv-stub-files-"))
    xvfb = None
    host_env = {**os.environ, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
    try:
        refs = compile_references(work / "ref")
        prefix = work / "prefix"
        xvfb, display = winelib.start_xvfb()
        env = wine_prefix.environment(prefix=prefix)
        env["DISPLAY"] = display
        wine_prefix.prepare(prefix, env)
        subprocess.run(["wineserver", "-p"], env=env, check=False)
        temp = prefix / "drive_c" / "users" / winelib.USER / "Temp"
        temp.mkdir(parents=True, exist_ok=True)
        dl = prefix / "drive_c" / "dl"
        dl.mkdir()
        cases = []  # (row, argv, output folder, seconds taken off)
        for age, (one, two) in sorted(stubs.items(), reverse=True):
            for stub, form, switches, less in ((one, [], [], BANNER_S),
                                               (two, ["--compress"], ["/S"], 0.0)):
                name = "%s-%s.exe" % (age, stub.stem)
                subprocess.run([quorvane, "build", "-q", *form, "--name", "bench", "--folder",
                                payload, "--out", dl / name, "--stub", stub], check=True,
                               env=host_env)
                cases.append(("%s, %s stub" % (stub.name, age), ["wine", "C:\\dl\\" + name] +
                              switches, temp / ("by " + name), less, dl / name))
        cases.insert(0, ("extract_floor.exe (reference)",
                         ["wine", refs["extract_floor"], "C:\\dl\\new-ostrel.exe"],
                         temp / "floor new-ostrel.exe", 0.0, dl / "new-ostrel.exe"))
        times = {row: [] for row, *_ in cases}
        for _ in range(a.runs):
            for row, argv, out, less, archive in cases:
                shutil.rmtree(out, ignore_errors=True)
                archive.read_bytes()
                seconds, code = timed(env, argv, dl)
                got = sorted(p.name for p in out.iterdir()) if out.is_dir() else []
                if code != 0 or got != names:
                    sys.exit("%s: exit code %d, %d of %d files" % (row, code, len(got),
                                                                     len(names)))
                shutil.rmtree(out)
                times[row].append(seconds - less)
        subprocess.run(["wineserver", "-k"], env=env, check=False)
    finally:
        if xvfb:
            xvfb.kill()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    text = section(a, cases, times, stubs)
    print(text)
    if a.results:
        put_section(pathlib.Path(a.results), text, BEGIN, END)


def section(a, cases, times, stubs):
    floor = times[cases[0][0]]
    lines = [
        "### Both stubs under Wine on %s small files in one folder" % format(a.count, ","),
        "",
        "- date: %s; `bench/stub_files.py --runs %d --count %d%s`; %d cores, load average %.1f "
        "at the end" % (datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), a.runs, a.count,
                        " --old DIR" if a.old else "", os.cpu_count(), os.getloadavg()[0]),
        "- each run of `wine PROGRAM` from start to exit (fresh prefix, own Xvfb, persistent "
        "wineserver), the extraction folder removed before it; format 1 less its fixed 1 s "
        "banner, format 2 with `/S`; \"old\": the stub images of the tree before the change "
        "(DIR), the same payload and archive layout",
        "",
        "| run | time, median (min-max) | vs floor |",
        "|---|---|---|",
    ]
    for row, *_ in cases:
        lines.append("| %s | %s | %.2fx |" % (row, spread(times[row]),
                                               statistics.median(times[row]) /
                                               statistics.median(floor)))
    lines.append("")
    for row, *_ in cases[1:]:
        ratio = statistics.median(times[row]) / statistics.median(floor)
        lines.append("- %s: %s at most %.1fx the floor: %.2fx" % (
            "met" if ratio <= FLOOR_GOAL else "**missed:**", row, FLOOR_GOAL, ratio))
    if "old" in stubs:
        for stub in ("ostrel.exe", "ostrelz.exe"):
            new, old = times["%s, new stub" % stub], times["%s, old stub" % stub]
            ratio = statistics.median(new) / statistics.median(old)
            lines.append("- %s: %s at most %.1fx the old stub's: %.2fx" % (
                "met" if ratio <= OLD_GOAL else "**missed:**", stub, OLD_GOAL, ratio))
    return "\n".join(lines)


if __name__ == "__main__":
    main()
