#!/usr/bin/python3
"""Decode speed of our LZMA2 decoder against `xz -dc`, on a text and a program payload.

    bench/lzma_decode.py [--build DIR] [--runs N] [--size MIB] [--preset P] [--cache DIR]
                         [--results FILE]

Payloads (made once into --cache): text, this repository's sources, then /usr/share/doc and
/usr/include, cut at --size MiB; programs, the i386 Wine DLLs with their debug sections
stripped, cut at --size MiB; the programs again through xz's x86 branch filter (`--x86`, which
our decoder's side undoes on a copy of each piece, as the extractor does). Each is compressed
once by xz to a raw LZMA2 stream and to an .xz file (one thread, so one block holding the same
stream). Then, round by round, our
decoder (lzma_decode_bench, in memory, CRC-32 of the output included), liblzma's raw decoder
in the same program (for reference) and `xz -dc FILE.xz > /dev/null` (wall time). The ratio is
speed against xz: xz's time over ours, per round; min/median/max over the rounds. The goal:
a median of at least 0.8. --results puts the table into FILE (e.g. bench/RESULTS.md) in place
of an earlier one, between the markers below, or at its end.
"""

import argparse
import datetime
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
DLL_DIR = pathlib.Path("/usr/lib/i386-linux-gnu/wine/i386-windows")
STRIP = "i686-w64-mingw32-strip"


def gather(paths, limit, out):
    """Concatenates the regular files under paths (sorted) into out, up to limit bytes."""
    written = 0
    with open(out, "wb") as o:
        for base in paths:
            files = [base] if base.is_file() else sorted(p for p in base.rglob("*") if p.is_file()
                                                          and not p.is_symlink())
            for p in files:
                if p.suffix in (".gz", ".xz", ".bz2", ".zip", ".png", ".jpg") or ".git" in p.parts:
                    continue
                try:
                    data = p.read_bytes()
                except OSError:
                    continue
                data = data[: limit - written]
                o.write(data)
                written += len(data)
                if written >= limit:
                    return


def make_payloads(cache, size):
    cache.mkdir(parents=True, exist_ok=True)
    text = cache / "text.bin"
    if not text.exists() or text.stat().st_size != size:
        gather([ROOT / d for d in ("container", "pack", "cli", "ui", "builder", "extractor",
                                   "tests", "docs")] +
               [pathlib.Path("/usr/share/doc"), pathlib.Path("/usr/include")], size, text)
    programs = cache / "programs.bin"
    if not programs.exists() or programs.stat().st_size != size:
        stripped = cache / "dlls"
        shutil.rmtree(stripped, ignore_errors=True)
        stripped.mkdir()
        for p in sorted(DLL_DIR.glob("*.dll")):
            shutil.copyfile(p, stripped / p.name)
        subprocess.run([STRIP, "--strip-debug"] + sorted(str(p) for p in stripped.iterdir()),
                       check=False, stderr=subprocess.DEVNULL)
        gather([stripped], size, programs)
        shutil.rmtree(stripped)
    return {"text": text, "programs": programs}


def compress(payload, preset, dict_size, x86=False):
    tag = ".p%s%s" % (preset, ".x86" if x86 else "")
    raw = payload.with_suffix(tag + ".lzma2")
    xz = payload.with_suffix(tag + ".xz")
    filters = (["--x86"] if x86 else []) + ["--lzma2=preset=%s,dict=%d" % (preset, dict_size)]
    if not raw.exists():
        with open(raw, "wb") as o:
            subprocess.run(["xz", "--format=raw", *filters, "-T1", "-c", str(payload)], stdout=o,
                           check=True)
    if not xz.exists():
        with open(xz, "wb") as o:
            subprocess.run(["xz", "--format=xz", *filters, "-T1", "-c", str(payload)], stdout=o,
                           check=True)
    return raw, xz


def bench_once(program, raw, dict_size, reference, x86=False):
    args = [program, str(raw), str(dict_size), "1"] + (["liblzma"] if reference else []) + \
        (["x86"] if x86 else [])
    line = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()
    return float(line[0]), int(line[1]), line[2]


def xz_once(xz):
    t0 = time.perf_counter()
    with open(os.devnull, "wb") as null:
        subprocess.run(["xz", "-dc", str(xz)], stdout=null, check=True)
    return time.perf_counter() - t0


GOAL = 0.8
BEGIN = "<!-- lzma_decode.py: begin -->"
END = "<!-- lzma_decode.py: end -->"


def spread(values):
    return "%.3f (%.3f-%.3f)" % (statistics.median(values), min(values), max(values))


def put_section(path, text, begin=BEGIN, end=END):
    """Replaces the section between the markers begin and end in path, or appends it."""
    old = path.read_text() if path.exists() else ""
    section = "%s\n%s\n%s" % (begin, text, end)
    if begin in old and end in old:
        new = old[: old.index(begin)] + section + old[old.index(end) + len(end):]
    else:
        new = old.rstrip("\n") + "\n\n" + section + "\n"
    fresh = path.with_name(path.name + ".new")
    fresh.write_text(new)
    os.replace(fresh, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--size", type=int, default=50, help="payload size in MiB")
    ap.add_argument("--preset", default="6,9e", help="xz presets, comma-separated")
    ap.add_argument("--cache", default="/tmp/qrv-lzma-bench")
    ap.add_argument("--results", help="also put the table into this file")
    a = ap.parse_args()
    program = pathlib.Path(a.build) / "bench" / "lzma_decode_bench"
    if not program.exists():
        sys.exit("no %s: build the tree first" % program)
    size = a.size << 20
    dict_size = 64 << 20
    while dict_size // 2 >= size and dict_size > 1 << 20:
        dict_size //= 2
    payloads = make_payloads(pathlib.Path(a.cache), size)
    lines = ["### LZMA2 decode, natively", "",
             "- date: %s; `bench/lzma_decode.py --runs %d --size %d --preset %s`; %d cores" % (
                 datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), a.runs, a.size, a.preset,
                 os.cpu_count()),
             "- ours: lzma_decode_bench, stream in memory, CRC-32 of the output included; "
             "xz -dc: wall time of the process on the .xz file, output to /dev/null", "",
             "| payload | stream | ours | liblzma (same program) | xz -dc | speed against xz -dc |",
             "|---|---|---|---|---|---|"]
    goals = []
    rows = [(n, p, False) for n, p in payloads.items()] + \
        [("programs, x86 filter", payloads["programs"], True)]
    for name, payload, x86, preset in [(n, p, x, q) for n, p, x in rows
                                       for q in a.preset.split(",")]:
        raw, xz = compress(payload, preset, dict_size, x86)
        data_crc = None
        ours, lib, xzs, ratios = [], [], [], []
        bench_once(program, raw, dict_size, False, x86)  # warm-up: page cache and CPU
        xz_once(xz)
        for _ in range(a.runs):
            t, n, crc = bench_once(program, raw, dict_size, False, x86)
            if n != size:
                sys.exit("%s: decoded %d bytes of %d" % (name, n, size))
            data_crc = data_crc or crc
            if crc != data_crc:
                sys.exit("%s: output differs between runs" % name)
            ours.append(t)
            t2, n2, crc2 = bench_once(program, raw, dict_size, True, x86)
            if (n2, crc2) != (n, crc):
                sys.exit("%s: liblzma and ours disagree" % name)
            lib.append(t2)
            tx = xz_once(xz)
            xzs.append(tx)
            ratios.append(tx / t)
        mib = size / float(1 << 20)
        lines.append("| %s, %d MiB | preset %s, %.1f MiB | %s s, %.0f MiB/s | %s s | %s s | %s x |"
                     % (name, a.size, preset, raw.stat().st_size / float(1 << 20), spread(ours),
                        mib / statistics.median(ours), spread(lib), spread(xzs), spread(ratios)))
        r = statistics.median(ratios)
        goals.append("- %s: our decoder at least %.1fx the speed of xz -dc on %s, preset %s: %.2fx"
                     % ("met" if r >= GOAL else "**missed:**", GOAL, name, preset, r))
    text = "\n".join(lines + [""] + goals)
    print(text)
    if a.results:
        put_section(pathlib.Path(a.results), text)


if __name__ == "__main__":
    main()
