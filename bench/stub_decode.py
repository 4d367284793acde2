#!/usr/bin/python3
"""The format-2 extractor under Wine against the format-1 extractor on the same files (its time,
its peak memory, its size), and the memory of the command line's format-2 decode.

    bench/stub_decode.py [--build DIR] [--runs N] [--size MIB] [--cache DIR] [--results FILE]

Payload (made once into --cache): the i386 Wine DLLs with their debug sections stripped, whole
files up to --size MiB, in one flat folder (so that format 1 holds it too). Built into a
format-1 archive (`quorvane build`) and a format-2 one (`quorvane build --compress`, default
level), and a format-2 archive of one 4 KiB file (the format-2 stub's own fixed memory). Then,
round by round: our decoder natively on the format-2 archive's data region (lzma_decode_bench,
the stream in memory, CRC-32 of the output included), and each archive run under Wine in a
prefix of its own (on an Xvfb display of its own), timed from start to exit by `/usr/bin/time`,
which also gives the peak resident size (VmHWM: the peak working set) of the process. The
extraction folder is removed before each run, so each run writes every file anew. The format-1
stub shows its banner for a fixed 1,000 ms, which is taken off its time (as bench.py does); the
format-2 stub runs with /S, silent, and shows none.

Each round also runs `quorvane-cli.exe extract -q` of the format-2 archive under Wine, the same
way.

Goals: the format-2 run at most 1.2 x (the format-1 run less its banner + the native decode),
per round, and at most 1.05 x the round's `quorvane-cli.exe extract`; the format-2 stub's peak at most the dictionary + 1 MiB above its silent run of one
4 KiB file, and with its banner above the format-1 run's (Wine's own memory, the same in each
pair, cancels out; the format-1 stub's own buffers are 64 KiB); the format-2 image at most
27,648 bytes.

Then the command line: peak resident size (`/usr/bin/time`) of `quorvane verify` and of
`quorvane extract` (where this tree's reads format 2) of format-2 archives of the DLLs repeated
to 64 MiB and to 256 MiB, which have the same dictionary (the stream's window stops growing at
the level's primer + block); both decode every byte and check every CRC. Goal: flat, at most 1 MiB more for four times the payload.

--results puts the section into FILE (e.g. bench/RESULTS.md) in place of an earlier one,
between the markers below, or at its end.
"""

import argparse
import datetime
import os
import pathlib
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "scripts"))
sys.path.insert(0, str(ROOT / "tests" / "wine"))
import wine_prefix  # noqa: E402
import winelib  # noqa: E402
from lzma_decode import put_section  # noqa: E402

DLL_DIR = pathlib.Path("/usr/lib/i386-linux-gnu/wine/i386-windows")
STRIP = "i686-w64-mingw32-strip"
BEGIN = "<!-- stub_decode.py: begin -->"
END = "<!-- stub_decode.py: end -->"
TIME_GOAL = 1.2
CLI_GOAL = 1.05
MEMORY_SLACK = 1 << 20
BANNER_S = 1.0              # the format-1 stub's fixed banner
STUB2_LIMIT = 27648
FLAT_KIB = 1024
VERIFY_SIZES = (64, 256)    # MiB; the same window at the default level


def cached_folder(cache, name, fill):
    """cache/name, made once: filled by fill(folder) under another name, then moved over."""
    folder = cache / name
    if not folder.exists():
        work = cache / (name + ".new")
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        fill(work)
        os.replace(work, folder)
    return folder


def make_payload(cache, size):
    return cached_folder(cache, "dlls-%d" % size, lambda work: fill_payload(work, size))


def fill_payload(work, size):
    total = 0
    for p in sorted(DLL_DIR.glob("*.dll")):
        if total + p.stat().st_size > size:
            continue
        shutil.copyfile(p, work / p.name)
        subprocess.run([STRIP, "--strip-debug", str(work / p.name)], check=False,
                       stderr=subprocess.DEVNULL)
        total += (work / p.name).stat().st_size


def data_region(archive, out):
    """Writes the format-2 archive's data region to out; returns (dictionary size, unpacked)."""
    b = archive.read_bytes()
    h = struct.unpack_from("<Q", b, len(b) - 16)[0]
    prop = b[h + 3]
    unpacked, packed = struct.unpack_from("<QQ", b, h + 8)
    q = struct.unpack_from("<I", b, h + 36)[0]  # the directory as it stands in the file
    a, c = struct.unpack_from("<HH", b, h + 41)
    start = h + 45 + a + c + q
    out.write_bytes(b[start:start + packed])
    return (2 | (prop & 1)) << (prop // 2 + 11), unpacked


def timed(env, argv, cwd=None):
    """(seconds, peak resident KiB, exit code) of one program's run."""
    r = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + [str(x) for x in argv], env=env, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                       timeout=600)
    seconds, kib = r.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kib), r.returncode


def spread(values, form="%.3f"):
    return (form + " (" + form + "-" + form + ")") % (statistics.median(values), min(values),
                                                      max(values))


def repeated_payload(cache, source, size):
    """A flat folder of the DLLs copied under new names until it holds size bytes."""
    return cached_folder(cache, "%s-repeated-%d" % (source.name, size),
                         lambda work: fill_repeated(work, source, size))


def fill_repeated(work, source, size):
    total, copy = 0, 0
    files = sorted(source.iterdir())
    while total < size:
        for p in files:
            n = min(p.stat().st_size, size - total)
            if n <= 0:
                break
            with open(p, "rb") as f, open(work / ("%d-%s" % (copy, p.name)), "wb") as g:
                g.write(f.read(n))
            total += n
        copy += 1


def peaks_of(env, argv, runs, before=lambda: None):
    """Peak resident KiB of each of runs runs of argv, or None where the first run fails."""
    peaks = []
    for _ in range(runs):
        before()
        _, kib, code = timed(env, argv)
        if code != 0:
            return None
        peaks.append(kib)
    return peaks


def decode_memory(quorvane, cache, source, work, runs, env):
    """Per size in VERIFY_SIZES: (payload bytes, archive bytes, dictionary, peak KiB of each
    verify, of each extract or None where this tree's extract does not read format 2)."""
    rows = []
    out = work / "extracted"
    for mib in VERIFY_SIZES:
        folder = repeated_payload(cache, source, mib << 20)
        archive = work / ("verify-%d.exe" % mib)
        subprocess.run([quorvane, "build", "-q", "--compress", "--name", "bench", "--folder",
                        folder, "--out", archive], check=True, env=env)
        dict_size, unpacked = data_region(archive, work / "verify.lzma2")
        verify = peaks_of(env, [quorvane, "verify", archive], runs)
        if verify is None:
            sys.exit("quorvane verify %s failed" % archive)
        extract = peaks_of(env, [quorvane, "extract", "-q", archive, out], runs,
                           lambda: shutil.rmtree(out, ignore_errors=True))
        if extract is not None and sorted(p.name for p in out.iterdir()) != sorted(
                p.name for p in folder.iterdir()):
            sys.exit("quorvane extract %s did not unpack every file" % archive)
        shutil.rmtree(out, ignore_errors=True)
        rows.append((unpacked, archive.stat().st_size, dict_size, verify, extract))
        archive.unlink()
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--size", type=int, default=40, help="payload size in MiB")
    ap.add_argument("--cache", default="/tmp/qrv-stub-bench")
    ap.add_argument("--results", help="also put the section into this file")
    a = ap.parse_args()
    build = pathlib.Path(a.build)
    quorvane = build / "cli" / "quorvane"
    decoder = build / "bench" / "lzma_decode_bench"
    stub1 = build / "win" / "extractor" / "ostrel.exe"
    stub2 = build / "win" / "extractor" / "ostrelz.exe"
    cli = build / "win" / "cli" / "quorvane-cli.exe"
    for p in (quorvane, decoder, stub1, stub2, cli):
        if not p.exists():
            sys.exit("no %s: build the tree first" % p)
    cache = pathlib.Path(a.cache)
    payload = make_payload(cache, a.size << 20)
    files = sorted(payload.iterdir())
    payload_bytes = sum(p.stat().st_size for p in files)
    tiny = cached_folder(cache, "one-file", lambda work: (work / "one.bin").write_bytes(
        files[0].read_bytes()[:4096]))

    work = pathlib.Path(tempfile.mkdtemp(prefix="qrv-stub-bench-"))
    xvfb = None
    env1 = {**os.environ, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
    try:
        prefix = work / "prefix"
        xvfb, display = winelib.start_xvfb()
        env = wine_prefix.environment(prefix=prefix)
        env["DISPLAY"] = display
        env["WINEPREFIX"] = str(prefix)
        wine_prefix.prepare(prefix, env)
        drive = prefix / "drive_c"
        temp = drive / "users" / winelib.USER / "Temp"
        temp.mkdir(parents=True, exist_ok=True)
        dl = drive / "dl"
        dl.mkdir()
        subprocess.run([quorvane, "build", "-q", "--name", "bench", "--folder", payload, "--out",
                        dl / "one.exe"], check=True, env=env1)
        subprocess.run([quorvane, "build", "-q", "--compress", "--name", "bench", "--folder",
                        payload, "--out", dl / "two.exe"], check=True, env=env1)
        subprocess.run([quorvane, "build", "-q", "--compress", "--name", "bench", "--folder",
                        tiny, "--out", dl / "tiny.exe"], check=True, env=env1)
        shutil.copy(cli, dl / "quorvane-cli.exe")
        stream = work / "stream.lzma2"
        dict_size, unpacked = data_region(dl / "two.exe", stream)
        window = min(dict_size, unpacked)
        archive_bytes = (dl / "two.exe").stat().st_size
        runs = (("one.exe", [], files), ("two.exe", ["/S"], files),
                ("tiny.exe", ["/S"], [tiny / "one.bin"]), ("two.exe", [], files))

        rows = []
        for _ in range(a.runs):
            line = subprocess.run([decoder, stream, str(dict_size), "1"], check=True,
                                  capture_output=True, text=True).stdout.split()
            run = {"native": float(line[0])}
            for name, switches, expected in runs:
                out = temp / ("by " + name)
                shutil.rmtree(out, ignore_errors=True)
                seconds, kib, code = timed(env, ["wine", "C:\\dl\\" + name] + switches, dl)
                if code != 0:
                    sys.exit("%s exited with %d" % (name, code))
                if sorted(p.name for p in out.iterdir()) != [p.name for p in expected]:
                    sys.exit("%s did not unpack every file" % name)
                run[name + "".join(switches)] = (seconds, kib)
            out = drive / "cli-out"
            shutil.rmtree(out, ignore_errors=True)
            seconds, kib, code = timed(env, ["wine", "C:\\dl\\quorvane-cli.exe", "extract", "-q",
                                             "C:\\dl\\two.exe", "C:\\cli-out"], dl)
            if code != 0 or sorted(p.name for p in out.iterdir()) != [p.name for p in files]:
                sys.exit("quorvane-cli.exe extract failed (%d)" % code)
            run["cli"] = (seconds, kib)
            rows.append(run)
        subprocess.run(["wineserver", "-k"], env=env, check=False)
        decode_rows = decode_memory(quorvane, cache, payload, work, max(3, a.runs // 2), env1)
    finally:
        if xvfb:
            xvfb.kill()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    text = section(a, rows, decode_rows, files, payload_bytes, archive_bytes, dict_size,
                   window, stub1.stat().st_size, stub2.stat().st_size)
    print(text)
    if a.results:
        put_section(pathlib.Path(a.results), text, BEGIN, END)


def flat_line(what, rows, column):
    """The met/missed line of the peaks in row[column] of the two payload sizes' rows."""
    (p1, _, d1, *_), (p2, _, d2, *_) = rows
    if rows[0][column] is None or rows[1][column] is None:
        return "- not measured: `%s` of format 2 (this tree's does not read format 2)" % what
    a, b = statistics.median(rows[0][column]), statistics.median(rows[1][column])
    return "- %s: `%s` of format 2 flat in the payload (the same dictionary, %d -> %d MiB): " \
        "%d -> %d KiB (%+d KiB)" % (mark(b - a <= FLAT_KIB and d1 == d2), what, p1 >> 20,
                                    p2 >> 20, a, b, b - a)


def mark(ok):
    return "met" if ok else "**missed:**"


def section(a, rows, decode_rows, files, payload_bytes, archive_bytes, dict_size, window,
            stub1_bytes, stub2_bytes):
    def column(name, i, scale=1.0, less=0.0):
        return [r[name][i] / scale - less for r in rows]

    ratios = [r["two.exe/S"][0] / (r["one.exe"][0] - BANNER_S + r["native"]) for r in rows]
    cli_ratios = [r["two.exe/S"][0] / r["cli"][0] for r in rows]
    banner_ratios = [(r["two.exe"][0] - BANNER_S) / (r["one.exe"][0] - BANNER_S + r["native"])
                     for r in rows]
    # The window's memory, two ways: the silent run against the same stub's silent run of one
    # small file (the stub's fixed state and Wine's share cancel out), and the run with its
    # banner against the format-1 run with its banner (the window system's share cancels out).
    extra = [(r["two.exe/S"][1] - r["tiny.exe/S"][1]) * 1024 for r in rows]
    extra_banner = [(r["two.exe"][1] - r["one.exe"][1]) * 1024 for r in rows]
    limit = dict_size + MEMORY_SLACK
    mib = 1 << 20
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    return "\n".join([
        "### The format-2 extractor under Wine, and the format-2 decode's memory",
        "",
        "- date: %s; `bench/stub_decode.py --runs %d --size %d`; %d cores, load average %.1f at "
        "the end (shared machine: the ratios are of runs side by side)" % (
            now, a.runs, a.size, os.cpu_count(), os.getloadavg()[0]),
        "- payload: %d stripped i386 Wine DLLs, %s bytes, one flat folder; format-2 archive %s "
        "bytes (LZMA2, default level, dictionary %d MiB, window %.1f MiB)" % (
            len(files), format(payload_bytes, ","), format(archive_bytes, ","), dict_size >> 20,
            window / mib),
        "- each run of `wine ARCHIVE` from start to exit (`/usr/bin/time`, fresh prefix, own "
        "Xvfb, persistent wineserver), the extraction folder removed before it; format 1 less "
        "its fixed 1 s banner, format 2 with `/S` (no banner); native: lzma_decode_bench on the "
        "data region, in memory",
        "- memory: the peak resident size of the process (`/usr/bin/time` %M, the kernel's "
        "VmHWM, what Windows calls the peak working set), under Wine Wine's own share included, "
        "so the stub's goal is taken as a difference in the same round: the silent run against "
        "the same stub's silent run of one 4 KiB file, and the run with its banner against the "
        "format-1 run (a run with a banner holds some 6 MiB more of Wine's window system than a "
        "silent one)",
        "",
        "| run | time, s | peak resident, MiB |",
        "|---|---|---|",
        "| format 1, ostrel.exe, less 1 s | %s | %s |" % (
            spread(column("one.exe", 0, less=BANNER_S), "%.2f"),
            spread(column("one.exe", 1, 1024), "%.1f")),
        "| format 2, ostrelz.exe /S | %s | %s |" % (
            spread(column("two.exe/S", 0), "%.2f"), spread(column("two.exe/S", 1, 1024), "%.1f")),
        "| format 2, ostrelz.exe /S, one 4 KiB file | %s | %s |" % (
            spread(column("tiny.exe/S", 0), "%.2f"),
            spread(column("tiny.exe/S", 1, 1024), "%.1f")),
        "| format 2, ostrelz.exe with its banner, less 1 s | %s | %s |" % (
            spread(column("two.exe", 0, less=BANNER_S), "%.2f"),
            spread(column("two.exe", 1, 1024), "%.1f")),
        "| format 2, quorvane-cli.exe extract -q | %s | %s |" % (
            spread(column("cli", 0), "%.2f"), spread(column("cli", 1, 1024), "%.1f")),
        "| native decode | %s | |" % spread([r["native"] for r in rows]),
        "",
        "| format 2, DLLs repeated | archive | dictionary | `quorvane verify`, peak KiB | "
        "`quorvane extract`, peak KiB |",
        "|---|---|---|---|---|",
    ] + [
        "| %s bytes | %s | %d MiB | %s | %s |" % (
            format(p, ","), format(b, ","), d >> 20, spread(v, "%d"),
            spread(x, "%d") if x else "not measured")
        for p, b, d, v, x in decode_rows
    ] + [
        "",
        "| image | bytes |",
        "|---|---|",
        "| format 2, ostrelz.exe (banner bitmap included) | %s |" % format(stub2_bytes, ","),
        "| format 1, ostrel.exe | %s |" % format(stub1_bytes, ","),
        "",
        "- %s: format-2 run at most %.1fx (format-1 run less its banner + native decode): "
        "%s (with its banner, less 1 s: %s)" % (
            mark(statistics.median(ratios) <= TIME_GOAL), TIME_GOAL, spread(ratios),
            spread(banner_ratios)),
        "- %s: format-2 run (/S) at most %.2fx `quorvane-cli.exe extract` under Wine: %s" % (
            mark(statistics.median(cli_ratios) <= CLI_GOAL), CLI_GOAL, spread(cli_ratios)),
        "- %s: format-2 stub's peak at most the dictionary + 1 MiB (%.1f MiB; the window it "
        "allocates is %.1f MiB): %s MiB above its run of one 4 KiB file, %s MiB above the "
        "format-1 run (both with their banner)" % (
            mark(max(extra) <= limit and max(extra_banner) <= limit), limit / mib, window / mib,
            spread([x / mib for x in extra], "%.1f"),
            spread([x / mib for x in extra_banner], "%.1f")),
        "- %s: format-2 image at most 27,648 bytes: %s bytes (%.2fx)" % (
            mark(stub2_bytes <= STUB2_LIMIT), format(stub2_bytes, ","), stub2_bytes / STUB2_LIMIT),
        flat_line("quorvane verify", decode_rows, 3),
        flat_line("quorvane extract", decode_rows, 4),
    ])


if __name__ == "__main__":
    main()
