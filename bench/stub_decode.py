#!/usr/bin/python3
"""The format-2 extractor under Wine against the format-1 extractor on the same files: its time
and its peak memory.

    bench/stub_decode.py [--build DIR] [--runs N] [--size MIB] [--cache DIR] [--results FILE]

Payload (made once into --cache): the i386 Wine DLLs with their debug sections stripped, whole
files up to --size MiB, in one flat folder (so that format 1 holds it too). Built into a
format-1 archive (`quorvane build`) and a format-2 one (`quorvane build --compress`, default
level). Then, round by round: our decoder natively on the format-2 archive's data region
(lzma_decode_bench, the stream in memory, CRC-32 of the output included), and each archive run
under Wine in a prefix of its own (on an Xvfb display of its own), timed from start to exit by
`/usr/bin/time`, which also gives the peak resident size of the process. The extraction folder
is removed before each run, so each run writes every file anew. Both stubs show their banner
for the same 1,000 ms.

Goals: the format-2 run at most 1.2 x (the format-1 run + the native decode), per round; the
format-2 run's peak at most the dictionary window + 1 MiB above the format-1 run's (Wine's own
memory, the same in both, cancels out; the format-1 stub's own buffers are 64 KiB). --results
puts the table into FILE (e.g. bench/RESULTS.md) in place of an earlier one, between the
markers below, or at its end.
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
MEMORY_SLACK = 1 << 20


def make_payload(cache, size):
    folder = cache / ("dlls-%d" % size)
    if folder.exists():
        return folder
    work = cache / "dlls.new"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    total = 0
    for p in sorted(DLL_DIR.glob("*.dll")):
        if total + p.stat().st_size > size:
            continue
        shutil.copyfile(p, work / p.name)
        subprocess.run([STRIP, "--strip-debug", str(work / p.name)], check=False,
                       stderr=subprocess.DEVNULL)
        total += (work / p.name).stat().st_size
    os.replace(work, folder)
    return folder


def data_region(archive, out):
    """Writes the format-2 archive's data region to out; returns (dictionary size, unpacked)."""
    b = archive.read_bytes()
    h = struct.unpack_from("<Q", b, len(b) - 16)[0]
    prop = b[h + 3]
    unpacked, packed = struct.unpack_from("<QQ", b, h + 8)
    d = struct.unpack_from("<I", b, h + 32)[0]
    a, c = struct.unpack_from("<HH", b, h + 36)
    start = h + 40 + a + c + d
    out.write_bytes(b[start:start + packed])
    return (2 | (prop & 1)) << (prop // 2 + 11), unpacked


def timed(env, exe, cwd):
    """(seconds, peak resident KiB) of one Windows program's run."""
    r = subprocess.run(["/usr/bin/time", "-f", "%e %M", "wine", exe], env=env, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                       timeout=600)
    seconds, kib = r.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kib), r.returncode


def spread(values, form="%.3f"):
    return (form + " (" + form + "-" + form + ")") % (statistics.median(values), min(values),
                                                      max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--size", type=int, default=40, help="payload size in MiB")
    ap.add_argument("--cache", default="/tmp/qrv-stub-bench")
    ap.add_argument("--results", help="also put the table into this file")
    a = ap.parse_args()
    build = pathlib.Path(a.build)
    quorvane = build / "cli" / "quorvane"
    decoder = build / "bench" / "lzma_decode_bench"
    for p in (quorvane, decoder):
        if not p.exists():
            sys.exit("no %s: build the tree first" % p)
    cache = pathlib.Path(a.cache)
    payload = make_payload(cache, a.size << 20)
    files = sorted(payload.iterdir())
    payload_bytes = sum(p.stat().st_size for p in files)

    work = pathlib.Path(tempfile.mkdtemp(prefix="qrv-stub-bench-"))
    xvfb = None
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
        env1 = {**os.environ, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        subprocess.run([quorvane, "build", "-q", "--name", "bench", "--folder", payload, "--out",
                        dl / "one.exe"], check=True, env=env1)
        subprocess.run([quorvane, "build", "-q", "--compress", "--name", "bench", "--folder",
                        payload, "--out", dl / "two.exe"], check=True, env=env1)
        stream = work / "stream.lzma2"
        dict_size, unpacked = data_region(dl / "two.exe", stream)
        window = min(dict_size, unpacked)
        archive_bytes = (dl / "two.exe").stat().st_size

        rows = []
        for _ in range(a.runs):
            line = subprocess.run([decoder, stream, str(dict_size), "1"], check=True,
                                  capture_output=True, text=True).stdout.split()
            native = float(line[0])
            run = {}
            for name in ("one.exe", "two.exe"):
                shutil.rmtree(temp / ("by " + name), ignore_errors=True)
                seconds, kib, code = timed(env, "C:\\dl\\" + name, dl)
                if code != 0:
                    sys.exit("%s exited with %d" % (name, code))
                out = temp / ("by " + name)
                if sorted(p.name for p in out.iterdir()) != [p.name for p in files]:
                    sys.exit("%s did not unpack every file" % name)
                run[name] = (seconds, kib)
            rows.append((native, run["one.exe"], run["two.exe"]))
        subprocess.run(["wineserver", "-k"], env=env, check=False)
    finally:
        if xvfb:
            xvfb.kill()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    ratios = [two[0] / (one[0] + native) for native, one, two in rows]
    extra = [(two[1] - one[1]) * 1024 for _, one, two in rows]
    limit = window + MEMORY_SLACK
    time_met = statistics.median(ratios) <= TIME_GOAL
    memory_met = max(extra) <= limit
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    text = "\n".join([
        "### The format-2 extractor under Wine",
        "",
        "- date: %s; `bench/stub_decode.py --runs %d --size %d`; %d cores" % (
            now, a.runs, a.size, os.cpu_count()),
        "- payload: %d stripped i386 Wine DLLs, %s bytes; format-2 archive %s bytes (LZMA2, "
        "dictionary %d MiB, window %.1f MiB)" % (
            len(files), format(payload_bytes, ","), format(archive_bytes, ","), dict_size >> 20,
            window / (1 << 20)),
        "- each run from start to exit (`/usr/bin/time`), banner of 1,000 ms included, the "
        "extraction folder removed before it; native: lzma_decode_bench on the data region",
        "",
        "| run | time, s | peak resident, MiB |",
        "|---|---|---|",
        "| format 1, ostrel.exe | %s | %s |" % (
            spread([r[1][0] for r in rows], "%.2f"), spread([r[1][1] / 1024 for r in rows], "%.1f")),
        "| format 2, ostrelz.exe | %s | %s |" % (
            spread([r[2][0] for r in rows], "%.2f"), spread([r[2][1] / 1024 for r in rows], "%.1f")),
        "| native decode | %s | |" % spread([r[0] for r in rows]),
        "",
        "- %s: format-2 run at most %.1fx (format-1 run + native decode): %s" % (
            "met" if time_met else "**missed:**", TIME_GOAL, spread(ratios)),
        "- %s: format-2 peak at most window + 1 MiB (%.1f MiB) above the format-1 run's: "
        "%.1f MiB at most" % ("met" if memory_met else "**missed:**", limit / (1 << 20),
                              max(extra) / (1 << 20)),
    ])
    print(text)
    if a.results:
        put_section(pathlib.Path(a.results), text, BEGIN, END)


if __name__ == "__main__":
    main()
