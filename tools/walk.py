#!/usr/bin/env python3
"""How far one user action travels through the tree: the functions of ours it runs, the files
that define them, and how often it changes file on the way.

    tools/walk.py build [--list] [--scratch DIR] [--stubs DIR]
        `quorvane build --compress` of examples/sample, from main() to the end, and from main()
        to the return of the archive's Commit
    tools/walk.py stub [--list] [--scratch DIR] [--stubs DIR]
        the format-2 stub's run of that archive (no command), from its entry to ExitProcess,
        banner shown, under Wine on a display of its own
    tools/walk.py host [--list] [--scratch DIR] [--stubs DIR] -- ARG...
        any `quorvane ARG...`, run in a copy of examples/, from main() to the end

The rule. The programs are built again in DIR (default build-walk/) with every function of
ours instrumented (`-finstrument-functions`; the host program at -O0 -fno-inline, the stub with
its own flags, whose inlined calls are still reported, each under the function it expands); a
small tracer linked in writes each entry and return. Counted: every distinct function whose
definition lies in the tree (tests/ and the build folders left out), accessors, inline header
functions and virtual defaults included; constructors, destructors, operators, lambdas and the
C++ library left out; a template, or the overloads of one name in one file, count once. A
function's file is the one its debug information names (where link-time optimisation names
none, the one file of the tree that defines a function of that name). The walk is the order in
which the distinct functions are first entered, on any thread; a change of file is two
neighbours of that order defined in different files, and "back" is a change into a file the
walk has already left. --list prints the walk, one function a line.

--stubs DIR: the stubs the host program carries (default build/win/extractor).
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "scripts"))
import wine_prefix  # noqa: E402  the prefix recipe of the tests and the window program

NAME = "サンプル"
BUILD_ARGS = ["build", "--name", NAME, "--folder", "examples/sample", "--out", "sample.exe",
              "--compress"]

# The compiler's hooks, for either tracer's Note.
HOOKS = r"""
__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* fn, void* site) {
  (void)site;
  Note('E', fn);
}
__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* fn, void* site) {
  (void)site;
  Note('X', fn);
}
"""

# Each entry and return as one line: the kind, the thread, the function's offset in its image.
TRACER_HOST = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>
static FILE* trace;
__attribute__((no_instrument_function)) static void Note(char what, void* fn) {
  if (!trace) {
    const char* path = getenv("QRV_WALK_TRACE");
    if (!path || !(trace = fopen(path, "w"))) return;
  }
  Dl_info info;
  if (!dladdr(fn, &info)) return;
  fprintf(trace, "%c %ld %lx\n", what, (long)syscall(SYS_gettid),
          (unsigned long)((char*)fn - (char*)info.dli_fbase));
}
"""

# The stub may hold no writable data: every line goes straight to stderr.
TRACER_WIN = r"""
#include <windows.h>
__attribute__((no_instrument_function)) static void Note(char what, void* fn) {
  char line[12];
  unsigned v = (unsigned)(UINT_PTR)fn;
  line[0] = what;
  line[1] = ' ';
  for (int i = 0; i < 8; ++i) line[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15];
  line[10] = '\n';
  DWORD wrote;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, 11, &wrote, NULL);
}
"""


def run(argv, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit("%s failed (%d):\n%s%s" % (argv[0], r.returncode, r.stdout[-3000:],
                                            r.stderr[-3000:]))
    return r.stdout


def traced_host(scratch, stubs):
    """The host `quorvane`, every function of ours instrumented."""
    tracer = scratch / "tracer_host.o"
    (scratch / "tracer_host.c").write_text(TRACER_HOST + HOOKS)
    run(["gcc", "-c", "-O2", "-fPIC", str(scratch / "tracer_host.c"), "-o", str(tracer)])
    build = scratch / "host"
    run(["cmake", "-S", str(SOURCE), "-B", str(build), "-DQRV_CROSS=OFF", "-DQRV_FUZZ=OFF",
         "-DQRV_STUB=%s" % (stubs / "ostrel.exe"), "-DQRV_STUB2=%s" % (stubs / "ostrelz.exe"),
         "-DCMAKE_BUILD_TYPE=Debug",
         "-DCMAKE_CXX_FLAGS=-fno-inline -finstrument-functions "
         "-finstrument-functions-exclude-file-list=/usr/",
         "-DCMAKE_EXE_LINKER_FLAGS=%s" % tracer])
    run(["cmake", "--build", str(build), "-j8", "--target", "quorvane"])
    return build / "cli" / "quorvane"


def traced_stub(scratch):
    """The format-2 stub, instrumented: (the image to run, the same with its symbols and
    debug information, for the names)."""
    tracer = scratch / "tracer_win.o"
    (scratch / "tracer_win.c").write_text(TRACER_WIN + HOOKS)
    run(["i686-w64-mingw32-gcc", "-c", "-Os", str(scratch / "tracer_win.c"), "-o", str(tracer)])
    build = scratch / "win"
    deps = os.environ.get("QRV_DEPS", str(SOURCE / ".deps"))
    run(["cmake", "-S", str(SOURCE), "-B", str(build),
         "-DCMAKE_TOOLCHAIN_FILE=%s" % (SOURCE / "cmake" / "mingw-i686.cmake"),
         "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DQRV_LIBLZMA_MINGW=%s/xz-mingw" % deps,
         "-DCMAKE_CXX_FLAGS=-finstrument-functions -g",
         "-DCMAKE_EXE_LINKER_FLAGS=%s" % tracer])
    # The product's link refuses writable data and strips the image: the traced one is linked
    # again without either, then stripped into a copy that runs.
    subprocess.run(["cmake", "--build", str(build), "-j8", "--target", "ostrelz"],
                   capture_output=True)
    extractor = build / "extractor"
    layout = scratch / "traced.ld"
    layout.write_text("".join(line for line in (SOURCE / "extractor" / "ostrel.ld").open()
                              if not line.startswith("ASSERT")))
    link = (extractor / "CMakeFiles" / "ostrelz.dir" / "link.txt").read_text().splitlines()[-1]
    link = re.sub(r"-Wl,-T,\S+", "-Wl,-T,%s" % layout, link.replace(" -s ", " "))
    run(["sh", "-c", link], cwd=extractor)
    image, symbols = extractor / "ostrelz-run.exe", extractor / "ostrelz.exe"
    run(["i686-w64-mingw32-strip", "-o", str(image), str(symbols)])
    run([sys.executable, str(SOURCE / "extractor" / "point_resources.py"), str(image),
         str(extractor / "ostrelz.map"), "2"])
    return image, symbols


def read_trace(text):
    return [(m.group(1), int(m.group(2), 16))
            for m in re.finditer(r"^([EX]) (?:\d+ )?([0-9a-f]+)$", text, re.M)]


def defining_files():
    """Function name -> the files of the tree that define one of that name (Universal Ctags)."""
    out = run(["ctags", "-R", "-x", "--_xformat=%N\t%F", "--kinds-C++=f", "--languages=C++",
               "--exclude=build*", "--exclude=tests", "."], cwd=SOURCE)
    names = {}
    for line in out.splitlines():
        name, path = line.split("\t")
        names.setdefault(name, set()).add(path)
    return names


def symbolise(addresses, image, tool_prefix, linker_names):
    """Address -> (the function's qualified name, its file relative to the tree or None)."""
    addresses = sorted(addresses)
    lines = run(["%saddr2line" % tool_prefix, "-f", "-e", str(image)] +
                ["%x" % a for a in addresses]).splitlines()
    mangled = {a: n for a, n in zip(addresses, lines[0::2])}
    if linker_names:  # the stub: the linker's names keep the namespaces its debug names lose
        for line in run(["%snm" % tool_prefix, str(image)]).splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "tT" and int(parts[0], 16) in mangled:
                name = parts[2]
                mangled[int(parts[0], 16)] = name[1:] if name.startswith("__Z") else name
    plain = run(["c++filt"], input="\n".join(mangled[a] for a in addresses)).splitlines()
    names = defining_files()
    result = {}
    for a, name, place in zip(addresses, plain, lines[1::2]):
        name = re.sub(r" \[clone [^]]*\]", "", name)
        path = place.rsplit(":", 1)[0]
        try:
            path = str(pathlib.Path(path).resolve().relative_to(SOURCE))
        except ValueError:
            short = short_name(name).split("::")[-1]
            found = names.get(short, set())
            path = next(iter(found)) if len(found) == 1 else None
        result[a] = (name, path)
    return result


def short_name(name):
    """The qualified name without its parameters, ABI tags and template arguments."""
    name = name.replace("(anonymous namespace)", "{anonymous}")
    name = re.sub(r"\[abi:[^]]*\]", "", re.sub(r"\(.*", "", name))
    while re.search(r"<[^<>]*>", name):
        name = re.sub(r"<[^<>]*>", "", name)
    return name if "operator" in name else name.split(" ")[-1]  # no return type


def counted(name, path):
    if path is None or path.startswith(("tests/", "build")):
        return False
    if "{lambda" in name:
        return False
    parts = short_name(name).split("::")
    if "operator" in parts[-1]:
        return False
    return not (len(parts) >= 2 and parts[-1] in (parts[-2], "~" + parts[-2]))


def walk(events, symbols, first, last):
    """The distinct functions in the order of their first entry, from the first entry into a
    function matching `first` to the return of the first function after it matching `last`
    (None: to the end)."""
    start = next(i for i, (kind, a) in enumerate(events)
                 if kind == "E" and re.match(first, symbols[a][0]))
    order, seen = [], set()
    for kind, a in events[start:]:
        name, path = symbols[a]
        if kind == "X" and last and re.search(last, name):
            break
        if kind == "E" and counted(name, path) and (short_name(name), path) not in seen:
            seen.add((short_name(name), path))
            order.append((name, path))
    return order


def report(order, listing):
    files = [path for _, path in order]
    changes = back = 0
    for i, (name, path) in enumerate(order):
        if i and path != files[i - 1]:
            changes += 1
            again = path in files[:i]
            back += again
            if listing:
                print("-> %s%s" % (path, " (back)" if again else ""))
        if listing:
            print("   %-70s %s" % (short_name(name), path))
    print("%d functions in %d files, %d changes of file, %d of them back into a file already left"
          % (len(order), len(set(files)), changes, back))


def host_walk(scratch, stubs, args, ends, listing):
    quorvane = traced_host(scratch, stubs)
    top = pathlib.Path(tempfile.mkdtemp(prefix="walk-", dir=scratch))
    shutil.copytree(SOURCE / "examples", top / "examples")
    trace = top / "trace.txt"
    r = subprocess.run([str(quorvane)] + args, cwd=top, capture_output=True, text=True,
                       env=dict(os.environ, QRV_WALK_TRACE=str(trace)))
    if r.returncode != 0:
        print("quorvane exited with %d: %s" % (r.returncode, r.stderr.strip()))
    events = read_trace(trace.read_text())
    symbols = symbolise({a for _, a in events}, quorvane, "", False)
    for label, last in ends:
        print(label + ":")
        report(walk(events, symbols, r"main\b", last), listing)


def start_display():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "800x600x24",
                             "-noreset", "-nolisten", "tcp"], pass_fds=(w,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    return proc, ":" + number


def stub_walk(scratch, stubs, listing):
    image, symbols_image = traced_stub(scratch)
    top = pathlib.Path(tempfile.mkdtemp(prefix="walk-", dir=scratch))
    shutil.copytree(SOURCE / "examples", top / "examples")
    quorvane = traced_host(scratch, stubs)  # traces nothing without QRV_WALK_TRACE
    run([str(quorvane)] + BUILD_ARGS + ["-q", "--stub", str(image)], cwd=top)
    prefix = top / "prefix"
    run([sys.executable, str(SOURCE / "scripts" / "wine_prefix.py"), "prepare", str(prefix)])
    display, name = start_display()
    try:
        env = wine_prefix.environment(prefix=prefix)
        env["DISPLAY"] = name
        with tempfile.TemporaryFile() as err:
            subprocess.run(["wine", str(top / "sample.exe")], cwd=top, env=env, stderr=err,
                           stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120)
            err.seek(0)
            events = read_trace(err.read().decode("latin-1"))
        subprocess.run(["wineserver", "-k"], env=env)
    finally:
        display.kill()
        display.wait()
    symbols = symbolise({a for _, a in events}, symbols_image, "i686-w64-mingw32-", True)
    print("the entry to ExitProcess:")
    report(walk(events, symbols, r"_?Entry\b", None), listing)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=["build", "stub", "host"])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--scratch", default=str(SOURCE / "build-walk"))
    parser.add_argument("--stubs", default=str(SOURCE / "build" / "win" / "extractor"))
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    a = parser.parse_args(argv[:split])
    a.args = argv[split + 1:]
    scratch, stubs = pathlib.Path(a.scratch).resolve(), pathlib.Path(a.stubs).resolve()
    scratch.mkdir(parents=True, exist_ok=True)
    for stub in ("ostrel.exe", "ostrelz.exe"):
        if not (stubs / stub).is_file():
            sys.exit("no %s: build the tree first, or name the stubs' folder with --stubs"
                     % (stubs / stub))
    if a.what == "build":
        host_walk(scratch, stubs, BUILD_ARGS, [("main to the end", None),
                                                ("main to the archive's Commit", r"::Commit\(\)")],
                  a.list)
    elif a.what == "host":
        host_walk(scratch, stubs, a.args, [("main to the end", None)], a.list)
    else:
        stub_walk(scratch, stubs, a.list)
    return 0


if __name__ == "__main__":
    sys.exit(main())
