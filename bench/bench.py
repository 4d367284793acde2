#!/usr/bin/python3
"""Build and extraction speed of quorvane against the disk and against the usual archivers.

    bench/run.sh [--scale F] [--runs N] [--build DIR] [--results FILE] [--no-wine]
                 [--wine-counts 1000,5000,10000] [--wine-strace]

Generates its data sets in a temporary folder, runs every case once to warm up and then N times,
round by round (every case once per round, so drift on a shared machine hits all cases alike),
and prints markdown tables of medians, each with its spread (min-max), and ratios against the
limits measured in the same run: `cat` of the files into one file for the build, `cp -r` of the
folder for the extraction. Before each timed run the case's inputs are read once, untimed (this
machine drops page-cache pages idle for about a minute), and after it its output is deleted.

Data sets: 8 files of 128 MiB (1 GiB); 20,000 files of 1-16 KiB; one empty file and one of
65,537 bytes (piece logic, checked for correctness). --scale F multiplies the size of the large
files and the number of small ones (F = 0.25: 8 x 32 MiB and 5,000 files).

Besides the times: peak RSS (/usr/bin/time -v) for the large set against a 1 MiB set, the
stub's size beside the peers' stubs and headers found on this machine, and the bytes read and
written per payload byte and the system calls per 64 KiB piece (/proc/<pid>/io of the finished
process).

Under Wine (its own prefix and Xvfb), each Windows program beside a minimal Win32 reference
program compiled here with i686-w64-mingw32-g++ (bench/reference/): the archive itself (less
its fixed 1 s banner) and `quorvane-cli.exe extract` against extract_floor.exe (CreateFileA,
WriteFile in 64 KiB pieces, CloseHandle per entry), on small sets of --wine-counts files
(default 1,000, 5,000 and 10,000 times --scale), the large set and the edge set; and the window
program's build (quorvane.exe running, its form filled and ARCHIVE pressed by press_archive.exe,
timed from the press to the archive's name) against build_floor.exe (FindFirstFileA, ReadFile
and WriteFile in 64 KiB pieces). --wine-strace adds `strace -f -c` counts per file of each
extraction on the largest small set.

--results FILE writes the report into FILE anew, but keeps every section of FILE that lies
between a line "<!-- NAME: begin -->" and the line "<!-- NAME: end -->" (the other bench
scripts' results), after the report in their order.
"""

import argparse
import datetime
import filecmp
import os
import pathlib
import platform
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
MiB = 1 << 20
PIECE = 65536
BANNER_S = 1.0
STUB_LIMIT = 24 * 1024


def log(*a):
    print("bench:", *a, file=sys.stderr, flush=True)


# ---- running one process ------------------------------------------------------------------

class Sample:
    def __init__(self, seconds, io, maxrss_kib, code):
        self.seconds, self.io, self.maxrss_kib, self.code = seconds, io, maxrss_kib, code


def read_io(pid):
    try:
        text = open("/proc/%d/io" % pid).read()
    except OSError:
        return {}
    return {k: int(v) for k, v in (line.split(": ") for line in text.splitlines() if ": " in line)}


def run_once(argv, cwd=None, env=None, stdout=None, timeout=3600):
    """Runs argv to its end: wall time, its /proc io counters (read before it is reaped), rusage."""
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    errf = tempfile.TemporaryFile()
    try:
        t0 = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=errf)
        # Wait without reaping, so /proc/<pid>/io still holds the finished process's counters.
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        t1 = time.perf_counter()
        io = read_io(proc.pid)
        _, status, ru = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if stdout:
            out.close()
        errf.seek(0)
        err = errf.read()
        errf.close()
    if proc.returncode != 0 and not env:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(map(str, argv[:4])), proc.returncode,
                                                  err.decode(errors="replace")[-500:]))
    return Sample(t1 - t0, io, ru.ru_maxrss, proc.returncode)


def peak_rss_kib(argv, cwd=None, stdout=None):
    """Peak resident set size as /usr/bin/time -v reports it, in KiB."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        out = open(stdout, "wb") if stdout else subprocess.DEVNULL
        try:
            subprocess.run(["/usr/bin/time", "-v", "-o", report.name, *argv], cwd=cwd,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                           check=True)
        finally:
            if stdout:
                out.close()
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", report.read())
        return int(m.group(1))


def remove(path):
    p = pathlib.Path(path)
    if p.is_dir() and not p.is_symlink():
        shutil.rmtree(p)
    elif p.exists() or p.is_symlink():
        p.unlink()


# ---- data sets ----------------------------------------------------------------------------

class DataSet:
    def __init__(self, key, title, folder, files):
        self.key, self.title, self.folder = key, title, folder
        self.files = files                        # name -> size
        self.payload = sum(files.values())

    @property
    def pieces(self):
        return sum((n + PIECE - 1) // PIECE for n in self.files.values())


def make_set(root, key, title, sizes, rnd, pool):
    folder = root / ("src-" + key)
    folder.mkdir()
    files = {}
    for name, size in sizes:
        with open(folder / name, "wb") as f:
            left = size
            start = rnd.randrange(len(pool) // 2)
            while left:
                chunk = pool[start:start + min(left, len(pool) - start)]
                f.write(chunk)
                left -= len(chunk)
                start = 0
        files[name] = size
    return DataSet(key, title, folder, files)


def make_sets(root, scale, wanted):
    rnd = random.Random(20240601)
    pool = rnd.randbytes(8 * MiB)
    big = max(PIECE, int(128 * MiB * scale))
    count = max(100, int(20000 * scale))
    sets = []
    if "large" in wanted:
        sets.append(make_set(root, "large", "8 x %s" % human(big),
                             [("data%02d.bin" % i, big) for i in range(8)], rnd, pool))
    if "small" in wanted:
        sets.append(make_set(root, "small", "%s files of 1-16 KiB" % format(count, ","),
                             [("f%05d.dat" % i, rnd.randint(1024, 16384)) for i in range(count)],
                             rnd, pool))
    if "edge" in wanted:
        sets.append(make_set(root, "edge", "0 B + 65,537 B",
                             [("empty.bin", 0), ("odd.bin", 65537)], rnd, pool))
    small_mem = make_set(root, "1mib", "8 x 128 KiB", [("m%02d.bin" % i, 128 * 1024)
                                                     for i in range(8)], rnd, pool)
    return sets, small_mem


def human(n):
    for unit, size in (("GiB", 1 << 30), ("MiB", MiB), ("KiB", 1024)):
        if n >= size:
            v = n / size
            return ("%d %s" % (v, unit)) if v == int(v) else ("%.2f %s" % (v, unit))
    return "%d B" % n


# ---- the cases ----------------------------------------------------------------------------

def which(*names):
    for n in names:
        p = shutil.which(n)
        if p:
            return p
    return None


class Case:
    """One command of one tool: prepare (untimed), argv, then check (untimed, once).

    inputs: files and folders read once, untimed, before each timed run. timing: "wall" (the
    process's wall time), "banner" (less the extractor's fixed banner) or "reported" (the
    seconds=S that the program prints: its own measurement, the process start left out)."""

    def __init__(self, tool, argv, out, cwd=None, stdout=None, limit=False, peer=True,
                 inputs=(), env=None, timing="wall"):
        self.tool, self.argv, self.out, self.cwd, self.stdout = tool, argv, out, cwd, stdout
        self.limit, self.peer, self.inputs, self.env, self.timing = limit, peer, inputs, env, timing
        self.samples = []

    def median(self):
        return statistics.median(s.seconds for s in self.samples)

    def spread(self):
        return min(s.seconds for s in self.samples), max(s.seconds for s in self.samples)


WARM_BUFFER = bytearray(MiB)


def warm(paths):
    """Reads every file of `paths` (files, or folders of files) once, so that a timed run finds
    its inputs in the page cache."""
    view = memoryview(WARM_BUFFER)
    for p in paths:
        p = pathlib.Path(p)
        files = [e.path for e in os.scandir(p) if e.is_file()] if p.is_dir() else [p]
        for f in files:
            with open(f, "rb", buffering=0) as fh:
                while fh.readinto(view):
                    pass


def run_case(c, sync, first=False, on_first=None):
    """One run of a case: fresh output place, inputs warm, the run, the check of the first run,
    then the output deleted so that it holds no memory during the next run."""
    remove(c.out)
    if c.tool in ("tar xf",):
        pathlib.Path(c.out).mkdir()
    warm(c.inputs)
    if sync:
        os.sync()
    s = run_once(c.argv, cwd=c.cwd, env=c.env, stdout=c.stdout)
    if c.timing == "banner":
        s.seconds -= BANNER_S
    elif c.timing == "reported":
        m = re.search(rb"seconds=([0-9.]+)", pathlib.Path(c.stdout).read_bytes()) if s.code == 0 else None
        if m:
            s.seconds = float(m.group(1))
        elif s.code == 0:
            s.code = -1000   # no measurement printed
    if first and on_first:
        on_first(c, s)
    remove(c.out)
    if c.stdout and c.timing == "reported":
        remove(c.stdout)
    return s


def build_cases(ds, work, tools, q):
    src = str(ds.folder)
    names = sorted(ds.files)
    a = work / ("a-" + ds.key)
    a.mkdir()
    cases = [Case("cat (limit)", ["cat", *names], a / "cat.out", cwd=src, stdout=a / "cat.out",
                  limit=True)]
    if q.stub_file:
        # The same bytes at the offsets they have in an archive: the data region starts right
        # after the stub, header and directory, at no page boundary.
        cases.append(Case("cat stub + files (ref.)", ["cat", q.stub_file, *names], a / "cs.out",
                          cwd=src, stdout=a / "cs.out", peer=False))
    qargv = [q.exe, "build", "--name", "bench", "--folder", src, "--out", str(a / (ds.key + ".exe")),
             "--cmd", ""] + (["--stub", q.stub] if q.stub else [])
    if q.exe:
        cases.append(Case("quorvane build", qargv, a / (ds.key + ".exe"), peer=False))
    cases.append(Case("tar cf", ["tar", "cf", str(a / "t.tar"), "-C", src, "."], a / "t.tar"))
    cases.append(Case("zip -0", ["zip", "-0", "-q", "-r", str(a / "z.zip"), "."], a / "z.zip",
                      cwd=src))
    if tools["7z"]:
        cases.append(Case("7z a -mx0", [tools["7z"], "a", "-mx0", "-bd", "-bso0", "-bsp0",
                                        str(a / "s.7z"), "."], a / "s.7z", cwd=src))
    if tools["makeself"]:
        cases.append(Case("makeself --nocomp", [tools["makeself"], "--nocomp", "--quiet", src,
                                                str(a / "m.run"), "bench", "true"], a / "m.run"))
    for c in cases:
        c.inputs = [ds.folder] + ([q.stub_file] if "stub" in c.tool else [])
    return cases


def extract_cases(ds, work, tools, q, archives):
    x = work / ("x-" + ds.key)
    x.mkdir()
    src = str(ds.folder)
    cases = [Case("cp -r (limit)", ["cp", "-r", src, str(x / "cp")], x / "cp", limit=True)]
    if "quorvane build" in archives:
        cases.append(Case("quorvane extract", [q.exe, "extract", str(archives["quorvane build"]),
                                               str(x / "q")], x / "q", peer=False))
    if "tar cf" in archives:
        cases.append(Case("tar xf", ["tar", "xf", str(archives["tar cf"]), "-C", str(x / "t")],
                          x / "t"))
    if "zip -0" in archives:
        cases.append(Case("unzip", ["unzip", "-q", str(archives["zip -0"]), "-d", str(x / "z")],
                          x / "z"))
    if "7z a -mx0" in archives:
        cases.append(Case("7z x", [tools["7z"], "x", "-y", "-bd", "-bso0", "-bsp0",
                                   "-o" + str(x / "s"), str(archives["7z a -mx0"])], x / "s"))
    if "makeself --nocomp" in archives:
        cases.append(Case("makeself --noexec", ["sh", str(archives["makeself --nocomp"]),
                                                "--noexec", "--quiet", "--nox11", "--target",
                                                str(x / "m")], x / "m", peer=False))
    archive_paths = {str(p) for p in archives.values()}
    for c in cases:
        c.inputs = [ds.folder] if c.limit else [a for a in c.argv if a in archive_paths]
    return cases


def same_tree(ds, folder):
    """The extracted folder holds exactly the data set's files, byte for byte."""
    folder = pathlib.Path(folder)
    got = sorted(p.name for p in folder.iterdir())
    if got != sorted(ds.files):
        return "names differ (%d vs %d entries)" % (len(got), len(ds.files))
    match, mismatch, errors = filecmp.cmpfiles(ds.folder, folder, sorted(ds.files), shallow=False)
    if mismatch or errors:
        return "contents differ: %s" % (mismatch + errors)[:3]
    return None


def run_rounds(cases, runs, warmup, sync, on_first=None):
    for r in range(warmup + runs):
        for c in cases:
            s = run_case(c, sync, first=r == 0, on_first=on_first)
            if r >= warmup:
                c.samples.append(s)


def make_outputs(cases):
    """One more, untimed run of each case whose output the next step needs; the outputs stay."""
    for c in cases:
        remove(c.out)
        warm(c.inputs)
        run_once(c.argv, cwd=c.cwd, env=c.env, stdout=c.stdout)


# ---- Wine --------------------------------------------------------------------------------

class WineRun:
    """Its own Xvfb and a fresh prefix under the temporary folder."""

    def __init__(self, work):
        self.root = work / "wine"
        self.root.mkdir()
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "800x600x24",
                                      "-noreset", "-nolisten", "tcp"], pass_fds=(w,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        os.close(w)
        with os.fdopen(r, "rb") as f:
            number = f.readline().strip()
        if not number:
            self.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("WINEPREFIX", "WINESERVER", "WINELOADER", "WINEARCH")}
        self.env.update({"LANG": "ja_JP.UTF-8", "LC_ALL": "ja_JP.UTF-8", "WINEDEBUG": "-all",
                         "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
                         "DISPLAY": ":" + number.decode(),
                         "WINEPREFIX": str(self.root / "prefix")})
        t0 = time.monotonic()
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     stdin=subprocess.DEVNULL)
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=300, **quiet)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120, **quiet)
        subprocess.run(["wineserver", "-p"], env=self.env, **quiet)   # keeps process starts cheap
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, timeout=120, **quiet)
        user = os.environ.get("USER") or pathlib.Path.home().name or "root"
        self.temp = self.root / "prefix" / "drive_c" / "users" / user / "Temp"
        self.temp.mkdir(parents=True, exist_ok=True)
        self.temp_win = "C:\\users\\%s\\Temp\\" % user
        self.builder = None
        log("wine prefix ready in %.1f s" % (time.monotonic() - t0))

    def start_builder(self, exe):
        """The window program, running for the whole Wine part: each build presses its ARCHIVE."""
        self.builder = subprocess.Popen(["wine", str(exe)], env=self.env, cwd=str(self.root),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if self.builder:
            try:
                self.builder.wait(10)
            except subprocess.TimeoutExpired:
                self.builder.kill()
                self.builder.wait()
        self.xvfb.send_signal(signal.SIGTERM)
        try:
            self.xvfb.wait(10)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()


REFERENCES = ("extract_floor", "build_floor", "press_archive")
DONE_HEX = "完了しました".encode("cp932").hex().upper()


def compile_references(out_dir):
    """The reference programs of bench/reference, compiled for 32-bit Windows; None when there
    is no cross compiler."""
    cxx = which("i686-w64-mingw32-g++")
    if not cxx:
        return None
    out_dir.mkdir(exist_ok=True)
    exes = {}
    for name in REFERENCES:
        exe = out_dir / (name + ".exe")
        subprocess.run([cxx, "-O2", "-s", "-static-libgcc", "-static-libstdc++", "-Wall",
                        "-o", str(exe), str(ROOT / "bench" / "reference" / (name + ".cpp"))],
                       check=True)
        exes[name] = exe
    return exes


def win_path(path):
    """The Windows spelling of a host path under Wine's Z: drive."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def wine_sets_for(work, sets, counts, q):
    """The data sets run under Wine, each with its archive: the edge set, the small sets of the
    given counts (made here) and the large set."""
    out = []
    edge = [ds for ds in sets if ds.key == "edge"]
    large = [ds for ds in sets if ds.key == "large"]
    rnd = random.Random(20240602)
    pool = rnd.randbytes(8 * MiB)
    small = []
    for n in counts:
        small.append(make_set(work, "w%d" % n, "%s files" % format(n, ","),
                              [("f%05d.dat" % i, rnd.randint(1024, 16384)) for i in range(n)],
                              rnd, pool))
    folder = work / "a-wine"
    folder.mkdir(exist_ok=True)
    for ds in edge + small + large:
        archive = folder / (ds.key + ".exe")
        run_once([q.exe, "build", "--name", "bench", "--folder", str(ds.folder), "--out",
                  str(archive), "--cmd", ""] + (["--stub", q.stub] if q.stub else []))
        out.append((ds, archive))
    return out


def wine_cases(wine, refs, q, ds, archive, out_dir):
    """(extraction cases, build cases) of one data set under Wine; the references first."""
    name = archive.name
    x = []
    if refs:
        x.append(Case("extract_floor.exe (reference)", ["wine", str(refs["extract_floor"]),
                                                        win_path(archive)],
                      wine.temp / ("floor " + name), limit=True, inputs=[archive]))
    x.append(Case("archive.exe - 1 s", ["wine", str(archive)], wine.temp / ("by " + name),
                  inputs=[archive], timing="banner"))
    if q.cli_exe:
        x.append(Case("quorvane-cli.exe extract", ["wine", q.cli_exe, "extract", win_path(archive),
                                                   wine.temp_win + "cli " + name],
                      wine.temp / ("cli " + name), inputs=[archive]))
    b = []
    if refs:
        head = archive.stat().st_size - ds.payload - 8
        b.append(Case("build_floor.exe (reference)",
                      ["wine", str(refs["build_floor"]), win_path(ds.folder),
                       win_path(out_dir / ("floor-" + name)), str(head)],
                      out_dir / ("floor-" + name), stdout=out_dir / "floor.txt", limit=True,
                      inputs=[ds.folder], timing="reported"))
        if wine.builder:
            b.append(Case("quorvane.exe ARCHIVE", ["wine", str(refs["press_archive"]), "bench",
                                                   win_path(ds.folder),
                                                   win_path(out_dir / ("win-" + name))],
                          out_dir / ("win-" + name), stdout=out_dir / "win.txt",
                          inputs=[ds.folder], timing="reported"))
    for c in x + b:
        c.env = wine.env
        c.cwd = str(wine.root)
    return x, b


def wine_check(ds, archive, q, failures):
    """The check of a case's first run under Wine: exit code, then the result itself."""

    def check(c, s):
        if s.code != 0:
            bad = "exit code %d" % s.code if s.code != -1000 else "no time printed"
        elif c.tool == "quorvane.exe ARCHIVE":
            text = pathlib.Path(c.stdout).read_text().split("text=")[-1].strip()
            bad = None if text == DONE_HEX else "message %s" % bytes.fromhex(text).decode("cp932")
            if not bad:
                v = subprocess.run([q.exe, "verify", str(c.out)], capture_output=True)
                bad = None if v.returncode == 0 else "verify: %s" % v.stderr.decode()[:200]
        elif c.tool.startswith("build_floor"):
            size = c.out.stat().st_size if c.out.exists() else -1
            bad = None if size == archive.stat().st_size else "output of %d bytes" % size
        else:
            bad = same_tree(ds, c.out) if c.out.is_dir() else "no folder %s" % c.out.name
        if bad:
            failures.append("%s: under Wine: %s: %s" % (ds.key, c.tool, bad))
    return check


def run_wine_rounds(per_set, runs, warmup, sync):
    """per_set: (data set, cases, check). Every case of every set once per round."""
    for r in range(warmup + runs):
        for ds, cases, check in per_set:
            for c in cases:
                s = run_case(c, sync, first=r == 0, on_first=check)
                if r >= warmup and s.code == 0:
                    c.samples.append(s)


STRACE_CALLS = (("getdents64", ("getdents64",)),
                ("stat", ("statx", "newfstatat", "stat64", "lstat64", "fstatat64", "fstat64")),
                ("open", ("openat", "open")), ("close", ("close",)),
                ("read", ("read", "pread64")), ("write", ("write", "pwrite64")),
                ("writev", ("writev",)), ("mmap/mprotect", ("mmap2", "mmap", "mprotect", "munmap")),
                ("fstatfs", ("fstatfs64", "fstatfs")),
                ("rename", ("rename", "renameat", "renameat2")), ("all", ("total",)))


def strace_counts(c, sync):
    """System calls of one run of c under `strace -f -c`, by name (every personality summed)."""
    if not which("strace"):
        return None
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as report:
        traced = Case(c.tool, ["strace", "-f", "-c", "-o", report.name, *c.argv], c.out,
                      cwd=c.cwd, env=c.env, inputs=c.inputs)
        run_case(traced, sync)
        counts = {}
        for line in report.read().splitlines():
            f = line.split()
            # "% time  seconds  usecs/call  calls  [errors]  syscall"
            if len(f) >= 5 and f[-1] != "syscall" and f[0][0].isdigit():
                counts[f[-1]] = counts.get(f[-1], 0) + int(f[3])
        return counts


def strace_table(ds, cases, sync):
    rows = []
    for c in cases:
        counts = strace_counts(c, sync)
        if counts is None:
            return None
        n = len(ds.files)
        rows.append([c.tool] + ["%.2f" % (sum(counts.get(k, 0) for k in keys) / n)
                                for _, keys in STRACE_CALLS])
    return ("### System calls per file under Wine (`strace -f -c`, %s, one run each)\n\n"
            "Wine sends its requests to its server with `write`/`writev` and reads the "
            "replies with `read`, so those columns count both file data and server traffic; "
            "`all` counts every call of the process, Wine's start included.\n\n" % ds.title
            + table(rows, ["program"] + [k for k, _ in STRACE_CALLS]))


# ---- the report --------------------------------------------------------------------------

def fmt_s(x):
    return "%.3f s" % x if x < 10 else "%.1f s" % x


def ratio(a, b):
    return a / b if b > 0 else float("inf")


def table(rows, header):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(out)


def speed_table(title, sets, results, op):
    """results[ds.key][op] = list of Case; one row per tool, one column per data set."""
    tools = []
    for ds in sets:
        for c in results[ds.key].get(op, []):
            if c.tool not in tools:
                tools.append(c.tool)
    rows = []
    for tool in tools:
        row = [tool]
        for ds in sets:
            cases = results[ds.key].get(op, [])
            limit = next((c for c in cases if c.limit and c.samples), None)
            c = next((c for c in cases if c.tool == tool and c.samples), None)
            if not c:
                row.append("-")
                continue
            m = c.median()
            lo, hi = c.spread()
            cell = "%s (%s–%s)" % (fmt_s(m), fmt_s(lo)[:-2], fmt_s(hi)[:-2])
            if ds.payload >= 16 * MiB and m > 0:
                cell += ", %d MiB/s" % (ds.payload / MiB / m)
            if limit and not c.limit:
                cell += " (%.2fx)" % ratio(m, limit.median())
            row.append(cell)
        rows.append(row)
    return "### %s\n\n" % title + table(rows, ["tool"] + ["%s (%s)" % (ds.key, ds.title)
                                                           for ds in sets])


# A section another script (or a hand) keeps in the results file: from a line
# "<!-- NAME: begin -->" to the line "<!-- NAME: end -->" of the same NAME.
MARKED_SECTION = re.compile(r"^<!-- ([^\n]+?): begin -->$.*?^<!-- \1: end -->$", re.M | re.S)


def with_marked_sections(report, old):
    """The report, then every marked section of old, in old's order: this script writes the
    rest of the file anew, but the sections between markers are other scripts' results."""
    kept = [m.group(0) for m in MARKED_SECTION.finditer(old)]
    return "\n\n".join([report.rstrip("\n")] + kept) + "\n"


def write_results(path, report):
    """Writes the report into path, keeping path's marked sections; a fresh file moved over it."""
    old = path.read_text() if path.exists() else ""
    fresh = path.with_name(path.name + ".new")
    fresh.write_text(with_marked_sections(report, old))
    os.replace(fresh, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--scale", type=float, default=1.0,
                    help="multiplies the large files' size and the small files' count (default 1)")
    ap.add_argument("--runs", type=int, default=5, help="timed runs per case (default 5)")
    ap.add_argument("--warmup", type=int, default=1, help="untimed runs first (default 1)")
    ap.add_argument("--build", default=os.environ.get("QRV_BUILD", str(ROOT / "build")),
                    help="the build folder (default build/, or $QRV_BUILD)")
    ap.add_argument("--quorvane", help="the host command (default BUILD/cli/quorvane)")
    ap.add_argument("--stub", help="pass this stub to quorvane build (default: the linked-in one)")
    ap.add_argument("--tmp", default=None, help="where the temporary folder goes (default $TMPDIR)")
    ap.add_argument("--sets", default="large,small,edge", help="data sets to run")
    ap.add_argument("--no-wine", action="store_true", help="leave out the run under Wine")
    ap.add_argument("--wine-counts",
                    help="file counts of the small sets under Wine (default 1000,5000,10000 "
                         "times --scale, at least 10 each)")
    ap.add_argument("--wine-strace", action="store_true",
                    help="also count the system calls per file of each extraction under Wine "
                         "(strace -f -c, one extra run on the largest small set)")
    ap.add_argument("--no-sync", action="store_true", help="no sync before each timed run")
    ap.add_argument("--results", help="also write the report to this file (e.g. bench/RESULTS.md)")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = ap.parse_args()

    build = pathlib.Path(args.build).resolve()
    q = argparse.Namespace(exe=args.quorvane or str(build / "cli" / "quorvane"), stub=args.stub)
    if not os.access(q.exe, os.X_OK):
        log("no quorvane at %s: its rows are left out" % q.exe)
        q.exe = None
    stub_file = pathlib.Path(args.stub).resolve() if args.stub else build / "win" / "extractor" / "ostrel.exe"
    q.stub_file = str(stub_file) if stub_file.exists() else None
    cli_exe = build / "win" / "cli" / "quorvane-cli.exe"
    q.cli_exe = str(cli_exe) if cli_exe.exists() else None
    builder_exe = build / "win" / "builder" / "quorvane.exe"
    if args.wine_counts:
        wine_counts = [int(n) for n in args.wine_counts.split(",") if n]
    else:
        wine_counts = [max(10, int(n * args.scale)) for n in (1000, 5000, 10000)]
    tools = {"7z": which("7zz", "7z"), "makeself": which("makeself"), "wine": which("wine"),
             "xvfb": which("Xvfb")}
    wanted = args.sets.split(",")

    big = max(PIECE, int(128 * MiB * args.scale))
    payload = 8 * big * ("large" in wanted) + int(max(100, 20000 * args.scale) * 8.5 * 1024)
    wine_payload = 0 if args.no_wine else int(sum(wine_counts) * 8.5 * 1024)
    # source, five archives, two extractions at a time, the Wine copy: ten payloads at most;
    # the Wine sets: source, archive and one output each
    need = 10 * payload + 3 * wine_payload + 1024 * MiB
    tmp_root = pathlib.Path(args.tmp or tempfile.gettempdir())
    free = shutil.disk_usage(tmp_root).free
    log("payload %.0f MiB, need about %.0f MiB in %s, %.0f MiB free"
        % (payload / MiB, need / MiB, tmp_root, free / MiB))
    if free < need:
        sys.exit("bench: not enough free space in %s (need %d MiB, free %d MiB): use --scale"
                 % (tmp_root, need // MiB, free // MiB))

    work = pathlib.Path(tempfile.mkdtemp(prefix="qrv-bench-", dir=tmp_root))
    wine = None
    t_start = time.monotonic()
    try:
        log("making data sets in", work)
        sets, mem_set = make_sets(work, args.scale, wanted)
        results = {ds.key: {} for ds in sets}
        failures = []
        sync = not args.no_sync

        for ds in sets:
            log("build, set %s (%s)" % (ds.key, ds.title))
            cases = build_cases(ds, work, tools, q)
            run_rounds(cases, args.runs, args.warmup, sync)
            results[ds.key]["build"] = cases
            archive_cases = [c for c in cases if not c.limit and "(ref.)" not in c.tool]
            make_outputs(archive_cases)   # every timed run deleted its own
            archives = {c.tool: c.out for c in archive_cases}
            if "quorvane build" in archives:
                v = subprocess.run([q.exe, "verify", str(archives["quorvane build"])],
                                   capture_output=True)
                if v.returncode != 0:
                    failures.append("%s: quorvane verify: %s" % (ds.key, v.stderr.decode()[:200]))

            log("extract, set %s" % ds.key)

            def check(c, s, ds=ds):
                if c.limit:
                    return
                bad = same_tree(ds, c.out)
                if bad:
                    failures.append("%s: %s: %s" % (ds.key, c.tool, bad))
            xcases = extract_cases(ds, work, tools, q, archives)
            run_rounds(xcases, args.runs, args.warmup, sync, on_first=check)
            results[ds.key]["extract"] = xcases
            for c in xcases:
                remove(c.out)
            for c in cases:   # the quorvane archive of the edge set serves the size table
                if c.tool != "quorvane build" or ds.key != "edge":
                    remove(c.out)

        # Under Wine: the Windows programs, each beside its reference program.
        wine_info = {"sets": [], "strace": None}
        if not args.no_wine and q.exe and tools["wine"] and tools["xvfb"]:
            refs = compile_references(work / "reference")
            if not refs:
                log("no i686-w64-mingw32-g++: the Wine rows have no reference")
            log("wine: making a fresh prefix")
            wine = WineRun(work)
            if refs and builder_exe.exists():
                wine.start_builder(builder_exe)
            wsets = wine_sets_for(work, sets, wine_counts, q)
            out_dir = work / "wine-out"
            out_dir.mkdir()
            per_set = []
            for ds, archive in wsets:
                x, b = wine_cases(wine, refs, q, ds, archive, out_dir)
                results.setdefault(ds.key, {})["wine-extract"] = x
                results[ds.key]["wine-build"] = b
                per_set.append((ds, x + b, wine_check(ds, archive, q, failures)))
            wine_info["sets"] = [ds for ds, _ in wsets]
            log("wine: %d cases on %d sets" % (sum(len(c) for _, c, _ in per_set), len(per_set)))
            run_wine_rounds(per_set, args.runs, args.warmup, sync)
            if args.wine_strace:
                biggest = max((p for p in per_set if p[0].key.startswith("w")),
                              key=lambda p: len(p[0].files), default=None)
                if biggest:
                    log("wine: strace of the extractions on", biggest[0].key)
                    wine_info["strace"] = strace_table(
                        biggest[0], results[biggest[0].key]["wine-extract"], sync)
            for ds, archive in wsets:
                remove(archive)
                if ds.key.startswith("w"):
                    remove(ds.folder)

        # Memory: the large set against the 1 MiB set.
        mem_rows = []
        large = next((ds for ds in sets if ds.key == "large"), None)
        if q.exe and large:
            log("memory")
            for ds in (mem_set, large):
                out = work / ("mem-" + ds.key + ".exe")
                rss_b = [peak_rss_kib([q.exe, "build", "--name", "bench", "--folder",
                                       str(ds.folder), "--out", str(out), "--cmd", ""]
                                      + (["--stub", q.stub] if q.stub else []))
                         for _ in range(3)]
                rss_x = []
                for _ in range(3):
                    remove(work / "mem-x")
                    rss_x.append(peak_rss_kib([q.exe, "extract", str(out), str(work / "mem-x")]))
                remove(work / "mem-x")
                remove(out)
                rss_c = [peak_rss_kib(["cat", *sorted(ds.files)], cwd=str(ds.folder),
                                      stdout=work / "mem-cat") for _ in range(3)]
                remove(work / "mem-cat")
                mem_rows.append((ds, statistics.median(rss_b), statistics.median(rss_x),
                                 statistics.median(rss_c)))

        report = make_report(args, sets, results, mem_rows, stub_file, tools, failures, q,
                             time.monotonic() - t_start, wine_info)
        print(report)
        if args.results:
            write_results(pathlib.Path(args.results), report)
            log("written to", args.results)
    finally:
        if wine:
            wine.close()
        if args.keep:
            log("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def peer_sizes(tools, results):
    rows = []
    for path in ("/usr/lib/p7zip/7zCon.sfx", "/usr/lib/7zip/7zCon.sfx", "/usr/bin/unzipsfx",
                 "/usr/share/makeself/makeself-header.sh"):
        p = pathlib.Path(path)
        if p.exists():
            rows.append((p.name, p.stat().st_size, path))
    return rows


def make_report(args, sets, results, mem_rows, stub_file, tools, failures, q, elapsed,
                wine_info):
    cpu = ""
    try:
        cpu = next(l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                   if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    lines = ["# Benchmark results", "",
             "- date: %s" % datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
             "- machine: %d cores (nproc), %s, %s, Linux %s" % (
                 os.cpu_count(), cpu or platform.machine(),
                 "%.0f GiB RAM" % (os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
                                   / (1 << 30)), platform.release()),
             "- command: `bench/run.sh --scale %g --runs %d` (warm-up %d; medians of %d runs, "
             "round-robin; `sync` before each run: %s); wall time of the whole run %.0f s"
             % (args.scale, args.runs, args.warmup, args.runs, "no" if args.no_sync else "yes",
                elapsed),
             "- data in the page cache (the source files are read warm); ratios are against the "
             "limit measured in the same run: `cat` of the files into one file for the build, "
             "`cp -r` of the folder for the extraction.", ""]
    if failures:
        lines += ["**Correctness failures:**", ""] + ["- " + f for f in failures] + [""]
    else:
        lines += ["Every extraction was compared file by file with its source: all equal.", ""]
    lines.append(speed_table("Build", sets, results, "build"))
    lines.append("")
    lines.append(speed_table("Extract", sets, results, "extract"))
    lines.append("")
    wsets = wine_info["sets"]
    if wsets:
        lines.append(speed_table("Extract under Wine", wsets, results, "wine-extract"))
        lines.append("")
        lines.append("Each row against `extract_floor.exe (reference)` of the same run: a minimal "
                     "Win32 program (bench/reference/extract_floor.cpp) that reads the archive "
                     "and creates, writes (64 KiB pieces) and closes each entry with "
                     "`CreateFileA`/`WriteFile`/`CloseHandle` in a folder of the prefix's Temp. "
                     "Wall times of `wine PROGRAM` (fresh prefix, own Xvfb, persistent "
                     "wineserver), Wine's process start included (the edge set moves 64 KiB); "
                     "`archive.exe - 1 s` is the archive itself, less its fixed 1 s banner, "
                     "stored command empty.")
        lines.append("")
        lines.append(speed_table("Build under Wine", wsets, results, "wine-build"))
        lines.append("")
        lines.append("`quorvane.exe ARCHIVE`: the window program, running, its form filled and "
                     "ARCHIVE pressed by bench/reference/press_archive.cpp, timed from the press "
                     "to the archive's name (the build's final move); against "
                     "`build_floor.exe (reference)` (FindFirstFileA, then ReadFile/WriteFile in "
                     "64 KiB pieces into one file of the archive's length), timed inside from "
                     "its start to the closed output. Both leave out the process start.")
        lines.append("")
        if wine_info["strace"]:
            lines += [wine_info["strace"], ""]

    # memory
    if mem_rows:
        rows = []
        (s1, b1, x1, c1), (s2, b2, x2, c2) = mem_rows
        for label, a, b in (("quorvane build", b1, b2), ("quorvane extract", x1, x2),
                            ("cat (reference)", c1, c2)):
            rows.append([label, "%d KiB" % a, "%d KiB" % b, "%+d KiB" % (b - a)])
        lines += ["### Memory (peak RSS, /usr/bin/time -v, median of 3)", "",
                  table(rows, ["command", "%s (%s)" % (s1.key, human(s1.payload)),
                               "%s (%s)" % (s2.key, human(s2.payload)), "growth"]), ""]

    # size
    rows = []
    stub_size = stub_file.stat().st_size if stub_file.exists() else None
    if stub_size is not None:
        rows.append(["quorvane stub (ostrel.exe)", format(stub_size, ","), str(stub_file.name)])
    for name, size, path in peer_sizes(tools, results):
        rows.append([name, format(size, ","), path])
    edge = results.get("edge", {}).get("build", [])
    edge_ds = next((ds for ds in sets if ds.key == "edge"), None)
    size_lines = []
    if edge_ds:
        for c in edge:
            if not c.limit and "(ref.)" not in c.tool and pathlib.Path(c.out).exists():
                size_lines.append([c.tool, format(pathlib.Path(c.out).stat().st_size
                                                   - edge_ds.payload, ",")])
    lines += ["### Size", "", table(rows, ["stub or header", "bytes", "file"]), ""]
    if size_lines:
        lines += ["Whole overhead of an archive of the edge set (archive bytes less the 65,537 "
                  "payload bytes):", "", table(size_lines, ["tool", "bytes"]), ""]

    # work done
    large = next((ds for ds in sets if ds.key in ("large",)), None) or (sets[0] if sets else None)
    work_rows = []
    for ds in sets:
        if ds.key == "edge":
            continue
        for op in ("build", "extract"):
            for c in results[ds.key].get(op, []):
                if not c.samples or not c.samples[-1].io or c.tool.startswith("wine"):
                    continue
                io = c.samples[-1].io
                work_rows.append([ds.key, c.tool, "%.3f" % (io["rchar"] / ds.payload),
                                  "%.3f" % (io["wchar"] / ds.payload),
                                  "%.3f" % (io["write_bytes"] / ds.payload),
                                  "%.2f" % ((io["syscr"] + io["syscw"]) / max(1, ds.pieces))])
    if work_rows:
        lines += ["### Work done per payload byte (/proc/<pid>/io of the finished process)", "",
                  "rchar/wchar count every byte passed to read/write-type calls (copy_file_range "
                  "and sendfile included); write_bytes is what reached the block layer's "
                  "accounting; calls/piece is (syscr + syscw) per 64 KiB piece of payload.", "",
                  table(work_rows, ["set", "tool", "read/byte", "written/byte",
                                    "write_bytes/byte", "calls/piece"]), ""]

    lines += ["### Targets", ""] + targets(sets, results, mem_rows, stub_size, failures, wsets)
    return "\n".join(lines)


def find(results, key, op, tool):
    return next((c for c in results.get(key, {}).get(op, []) if c.tool == tool and c.samples),
                None)


# The goals: (set, operation, tool, reference, at most this ratio).
GOALS = (("large", "build", "quorvane build", "cat (limit)", 1.2),
         ("small", "build", "quorvane build", "cat (limit)", 1.0),
         ("large", "extract", "quorvane extract", "cp -r (limit)", 0.5),
         ("small", "extract", "quorvane extract", "cp -r (limit)", 0.5))
WINE_GOALS = (("wine-extract", "archive.exe - 1 s", "extract_floor.exe (reference)", 1.2),
              ("wine-extract", "quorvane-cli.exe extract", "extract_floor.exe (reference)", 1.2),
              ("wine-build", "quorvane.exe ARCHIVE", "build_floor.exe (reference)", 1.1))


def targets(sets, results, mem_rows, stub_size, failures, wine_sets=()):
    out = []

    def mark(ok, text):
        out.append("- %s %s" % ("met:" if ok else "**missed:**", text))

    for key, op, mine, limit, most in GOALS:
        m, l = find(results, key, op, mine), find(results, key, op, limit)
        if m and l:
            r = ratio(m.median(), l.median())
            mark(r <= most, "%s on %s at most %.1fx %s: %.2fx" % (mine, key, most,
                                                                  limit.split()[0], r))
        elif any(ds.key == key for ds in sets):
            out.append("- not measured: %s on %s" % (mine, key))
    for ds in sets:
        if ds.key == "edge":
            continue
        for op, mine, peers in (("build", "quorvane build", ("tar cf", "zip -0", "7z a -mx0")),
                                ("extract", "quorvane extract", ("tar xf", "unzip", "7z x"))):
            m = find(results, ds.key, op, mine)
            for p in peers:
                pc = find(results, ds.key, op, p)
                if m and pc:
                    r = ratio(m.median(), pc.median())
                    mark(r < 1.0, "%s ahead of %s on %s: %.2fx its time" % (mine, p, ds.key, r))
    for ds in wine_sets:
        if ds.key == "edge":
            continue
        for op, mine, ref, most in WINE_GOALS:
            m, l = find(results, ds.key, op, mine), find(results, ds.key, op, ref)
            if m and l:
                r = ratio(m.median(), l.median())
                mark(r <= most, "under Wine, %s on %s at most %.1fx its reference: %.2fx"
                     % (mine, ds.key, most, r))
            else:
                out.append("- not measured: %s on %s under Wine" % (mine, ds.key))
    if mem_rows:
        (s1, b1, x1, _), (s2, b2, x2, _) = mem_rows
        for label, a, b in (("build", b1, b2), ("extract", x1, x2)):
            mark(b - a <= 1024, "memory of %s flat from %s to %s: %d -> %d KiB (%+d KiB)"
                 % (label, human(s1.payload), human(s2.payload), a, b, b - a))
    if stub_size is not None:
        mark(stub_size <= STUB_LIMIT, "stub at most 24 KiB: %s bytes (%.2fx of 24,576)"
             % (format(stub_size, ","), stub_size / STUB_LIMIT))
    for ds in sets:
        if ds.key == "edge":
            continue
        for op, tool in (("build", "quorvane build"), ("extract", "quorvane extract")):
            c = find(results, ds.key, op, tool)
            if c and c.samples[-1].io:
                io = c.samples[-1].io
                rd, wr = io["rchar"] / ds.payload, io["wchar"] / ds.payload
                mark(rd <= 1.01 and wr <= 1.01,
                     "%s on %s reads and writes each payload byte once: %.3f read, %.3f written"
                     % (tool, ds.key, rd, wr))
    mark(not failures, "correctness (edge set included): %s"
         % ("every extraction equal to its source" if not failures else "; ".join(failures)))
    return out


if __name__ == "__main__":
    main()
