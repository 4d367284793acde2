#!/usr/bin/python3
"""The compressed build against `7z a -mx9` on the five kinds of payload, at 2, 4 and all cores.

    bench/compress_cores.py [--payloads DIR] [--kinds K,...] [--cores 0-1,0-3,all] [--runs N]
                            [--quorvane PATH] [--before PATH] [--args "--compress"]
                            [--results FILE]

The payloads are made by bench/payloads.py into --payloads (default /tmp/qrv-payloads). For
each kind and each set of cores, 7z and the build run in turn under `taskset -c SET` (both
alike; `all` runs without taskset), each timed by /usr/bin/time (wall, user + system seconds,
peak resident size), the inputs read once before each run and each output deleted after it.
Sizes: the whole archive, the format-2 extractor included, against the .7z alone; for the
already-compressed kind also against the stored layout (at most + 64 bytes). Ratios are taken
run by run against the 7z run beside it (min / median / max); the machine is shared, so
absolute times mean little. --before runs a second build (an earlier tree's `quorvane`) in
the same turns, for a before/after pair measured side by side. --results puts the table into
FILE between this script's markers.
"""

import argparse
import datetime
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
KINDS = ("win32", "native64", "text", "mixed", "compressed")
BEGIN, END = "<!-- compress_cores.py: begin -->", "<!-- compress_cores.py: end -->"


def timed(cmd, cores):
    """(wall s, cpu s, peak KiB) of one run of cmd on the given cores."""
    pin = [] if cores == "all" else ["taskset", "-c", cores]
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        r = subprocess.run(["/usr/bin/time", "-o", t.name, "-f", "%e %U %S %M"] + pin + cmd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if r.returncode != 0:
            sys.exit(f"failed ({r.returncode}): {' '.join(cmd)}\n{r.stderr.decode(errors='replace')}")
        e, u, s, m = t.read().split()[-4:]
    return float(e), float(u) + float(s), int(m)


def warm(folder):
    for p in pathlib.Path(folder).rglob("*"):
        if p.is_file():
            with open(p, "rb") as f:
                while f.read(1 << 20):
                    pass


def stored_layout(quorvane, archive):
    j = json.loads(subprocess.run([quorvane, "list", "--json", archive], check=True,
                                  capture_output=True).stdout)
    return (j["headerOffset"] + 45 + len(j["name"].encode()) + j["directoryPackedSize"] +
            j["unpackedSize"] + 16)


def spread(values, fmt="{:.3f}"):
    return " / ".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


def measure(kind, folder, cores, a, out):
    z, q, b = [], [], []
    zsize = qsize = bsize = stored = None
    tools = ("7z", "before", "q") if a.before else ("7z", "q")
    for _ in range(a.runs):
        for tool in tools:
            warm(folder)
            if tool == "7z":
                target = out / "out.7z"
                z.append(timed(["7z", "a", "-mx9", "-bd", "-bso0", str(target), str(folder)], cores))
                zsize = target.stat().st_size
            else:
                target = out / "out.exe"
                quorvane = a.quorvane if tool == "q" else a.before
                (q if tool == "q" else b).append(
                    timed([quorvane, "build", "--name", "bench", "--folder", str(folder),
                           "--out", str(target), "-q"] + a.args.split(), cores))
                if tool == "q":
                    qsize = target.stat().st_size
                    if kind == "compressed":
                        stored = stored_layout(a.quorvane, str(target))
                else:
                    bsize = target.stat().st_size
            target.unlink()
    row = {
        "kind": kind, "cores": cores, "zsize": zsize, "qsize": qsize, "stored": stored,
        "time": [x[0] / y[0] for x, y in zip(q, z)], "cpu": [x[1] / y[1] for x, y in zip(q, z)],
        "mem": [x[2] / y[2] for x, y in zip(q, z)],
        "zt": statistics.median(x[0] for x in z), "qt": statistics.median(x[0] for x in q),
        "zc": statistics.median(x[1] for x in z), "qc": statistics.median(x[1] for x in q),
        "zm": statistics.median(x[2] for x in z), "qm": statistics.median(x[2] for x in q),
        "bsize": bsize, "btime": [x[0] / y[0] for x, y in zip(b, z)],
        "qb": [x[0] / y[0] for x, y in zip(q, b)],
    }
    return row


def table(rows, a, sizes):
    before = f" --before {a.before}" if a.before else ""
    lines = [
        f"- date: {datetime.datetime.now():%Y-%m-%d %H:%M}; `bench/compress_cores.py --runs {a.runs}"
        f" --cores {a.cores} --args \"{a.args}\"{before}`; {os.cpu_count()} cores, load average "
        f"{os.getloadavg()[0]:.1f} at the end (shared machine: ratios of runs side by side)",
        "- payloads (`bench/payloads.py`): " + ", ".join(f"{k} {v:,} bytes" for k, v in sizes.items()),
        "",
        "| payload | cores | bytes: 7z / ours | size vs 7z | time vs 7z (min / median / max) | "
        "CPU s: 7z / ours (ratio) | peak MiB: 7z / ours (ratio) |" +
        (" before: bytes, size vs 7z, time vs 7z | time vs before |" if a.before else ""),
        "|---|---|---|---|---|---|---|" + ("---|---|" if a.before else ""),
    ]
    for r in rows:
        size = f"{r['qsize'] / r['zsize']:.4f}x"
        if r["stored"]:
            size += f"; stored + {r['qsize'] - r['stored']}"
        extra = ""
        if a.before:
            extra = (f" {r['bsize']:,}, {r['bsize'] / r['zsize']:.4f}x, "
                     f"{statistics.median(r['btime']):.3f} | {spread(r['qb'])} |")
        lines.append(
            f"| {r['kind']} | {r['cores']} | {r['zsize']:,} / {r['qsize']:,} | {size} | "
            f"{spread(r['time'])} | {r['zc']:.1f} / {r['qc']:.1f} ({statistics.median(r['cpu']):.2f}x) | "
            f"{r['zm'] / 1024:.0f} / {r['qm'] / 1024:.0f} ({statistics.median(r['mem']):.2f}x) |" + extra)
    return "\n".join(lines) + "\n"


def put_results(path, text):
    body = pathlib.Path(path).read_text()
    block = f"{BEGIN}\n{text}{END}\n"
    if BEGIN in body and END in body:
        body = body[: body.index(BEGIN)] + block + body[body.index(END) + len(END) + 1:]
    else:
        body += "\n" + block
    pathlib.Path(path).write_text(body)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--payloads", default="/tmp/qrv-payloads")
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--cores", default="0-1,0-3,all")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--quorvane", default=str(ROOT / "build/cli/quorvane"))
    ap.add_argument("--before", help="an earlier build's quorvane, run in the same turns")
    ap.add_argument("--args", default="--compress")
    ap.add_argument("--results")
    a = ap.parse_args()
    payloads = pathlib.Path(a.payloads)
    kinds = a.kinds.split(",")
    subprocess.run([sys.executable, str(ROOT / "bench/payloads.py"), str(payloads), "--kinds",
                    ",".join(kinds)], check=True, stdout=subprocess.DEVNULL)
    sizes = {k: sum(p.stat().st_size for p in (payloads / k).rglob("*") if p.is_file()) for k in kinds}
    rows = []
    with tempfile.TemporaryDirectory(prefix="qrv-cores-") as out:
        for kind in kinds:
            for cores in a.cores.split(","):
                rows.append(measure(kind, payloads / kind, cores, a, pathlib.Path(out)))
                print(table(rows[-1:], a, {}).splitlines()[-1], flush=True)
    text = table(rows, a, sizes)
    print(text)
    if a.results:
        put_results(a.results, text)


if __name__ == "__main__":
    sys.exit(main())
