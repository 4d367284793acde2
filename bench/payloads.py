#!/usr/bin/python3
"""Five kinds of payload for the compressed build, from files a Debian machine has.

    bench/payloads.py DIR [--scale F]

makes DIR/win32, DIR/native64, DIR/text, DIR/mixed and DIR/compressed (each remade when its
recipe's file list changes; --scale multiplies every byte budget):

  win32       32-bit Windows programs: Wine's i386 DLLs and EXEs from the 176th by name on
              (bench/compress.sh takes the first 175), then mingw's i686 runtime DLLs, debug
              sections stripped; 40 MiB
  native64    64-bit native code: ELF shared libraries of /usr/lib/x86_64-linux-gnu (regular
              files by name, 24 MiB) and PE32+ DLLs of Wine's x86_64-windows (24 MiB); the
              PE32+ files come from the installed tree or, where 64-bit Wine is not installed,
              from the libwine:amd64 package unpacked (never installed): a .deb in
              /var/cache/apt/archives or in DIR, else `apt-get download libwine:amd64` into DIR
  text        source text: Perl's standard library (/usr/share/perl), Python's (*.py of
              /usr/lib/python3.11) and /usr/include's C and C++ headers; 40 MiB
  mixed       an application folder: executables (/usr/bin ELF, Wine's i386 EXEs), icons
              (/usr/share/icons), fonts (/usr/share/fonts), scripts (/usr/share/perl5),
              translations (.mo), documentation (HTML of /usr/share/doc); 48 MiB
  compressed  already-compressed files: .deb packages of /var/cache/apt/archives, .gz files of
              /usr/share/doc and /usr/share/man, PNG and JPEG pictures of /usr/share; 48 MiB

Every file is copied (links and special files are not followed); where two names differ only
in case the later is left out (Windows takes them for one). Each kind lists its files in
DIR/KIND.list; a kind whose list and sizes match is not copied again. --concatenate also
writes DIR/KIND.bin, the kind's files one after the other in the build's order (by extension,
then name, then path), for bench/block_plan.cpp.
"""

import argparse
import glob
import os
import pathlib
import shutil
import subprocess
import sys

MIB = 1 << 20
WINE32 = pathlib.Path("/usr/lib/i386-linux-gnu/wine/i386-windows")
WINE64 = "usr/lib/x86_64-linux-gnu/wine/x86_64-windows"


def files_under(base, suffixes=None, exclude=()):
    """Regular files under base, sorted by path, optionally only those ending in suffixes."""
    base = pathlib.Path(base)
    if not base.is_dir():
        return []
    found = []
    for root, dirs, names in os.walk(base):
        dirs[:] = sorted(d for d in dirs if d not in exclude)
        for n in sorted(names):
            p = pathlib.Path(root, n)
            if p.is_symlink() or not p.is_file():
                continue
            if suffixes and not n.endswith(suffixes):
                continue
            found.append(p)
    return found


def budget(files, limit, rename=None):
    """The first files (in order) whose sizes add up to at most limit: (source, name) pairs."""
    chosen, total = [], 0
    for p in files:
        size = p.stat().st_size
        if size == 0 or total + size > limit:
            continue
        chosen.append((p, rename(p) if rename else p.name))
        total += size
    return chosen


def relative(base):
    return lambda p: str(pathlib.Path(p).relative_to(base))


def pe64_tree(work):
    """The folder of Wine's PE32+ DLLs: installed, or unpacked from libwine:amd64."""
    installed = pathlib.Path("/") / WINE64
    if installed.is_dir():
        return installed
    unpacked = work / ".libwine-amd64"
    if (unpacked / WINE64).is_dir():
        return unpacked / WINE64
    debs = sorted(glob.glob("/var/cache/apt/archives/libwine_*_amd64.deb")) or \
        sorted(glob.glob(str(work / "libwine_*_amd64.deb")))
    if not debs:
        subprocess.run(["apt-get", "download", "libwine:amd64"], cwd=work, check=True)
        debs = sorted(glob.glob(str(work / "libwine_*_amd64.deb")))
    subprocess.run(["dpkg-deb", "-x", debs[-1], str(unpacked)], check=True)
    return unpacked / WINE64


def stripped(files, work):
    """The files with their debug sections stripped (once, into work/.stripped)."""
    cache = work / ".stripped"
    cache.mkdir(exist_ok=True)
    out = []
    for p in files:
        dest = cache / p.name
        if not dest.exists():
            subprocess.run(["i686-w64-mingw32-strip", "--strip-debug", "-o", str(dest), str(p)],
                           check=True)
        out.append(dest)
    return out


def recipe(kind, work, scale):
    """(source, name in the payload) pairs of one kind."""
    b = lambda mib: int(mib * MIB * scale)
    if kind == "win32":
        wine = [p for p in files_under(WINE32) if p.suffix in (".dll", ".exe")][175:]
        mingw = files_under("/usr/i686-w64-mingw32/lib", (".dll",)) + \
            sorted(pathlib.Path(p) for p in glob.glob("/usr/lib/gcc/i686-w64-mingw32/*/*.dll"))
        return budget(stripped(wine + mingw, work), b(40), lambda p: p.name)
    if kind == "native64":
        elf = [p for p in sorted(pathlib.Path("/usr/lib/x86_64-linux-gnu").glob("*.so*"))
               if p.is_file() and not p.is_symlink()]
        pe = files_under(pe64_tree(work), (".dll",))
        return budget(elf, b(24), lambda p: "elf/" + p.name) + \
            budget(pe, b(24), lambda p: "pe32plus/" + p.name)
    if kind == "text":
        perl = files_under("/usr/share/perl")
        python = files_under("/usr/lib/python3.11", (".py",), exclude=("__pycache__",))
        include = files_under("/usr/include", (".h", ".hpp", ".tcc", ".def", ".inc")) + \
            files_under("/usr/include/c++")
        return budget(perl, b(14), lambda p: "perl/" + str(p.relative_to("/usr/share/perl"))) + \
            budget(python, b(12), lambda p: "python/" + str(p.relative_to("/usr/lib/python3.11"))) + \
            budget(include, b(14), lambda p: "include/" + str(p.relative_to("/usr/include")))
    if kind == "mixed":
        elf = [p for p in files_under("/usr/bin") if p.read_bytes()[:4] == b"\x7fELF"]
        exe = [p for p in files_under(WINE32) if p.suffix == ".exe"]
        parts = [
            (elf, 14, lambda p: "bin/" + p.name),
            (exe, 8, lambda p: "bin/win32/" + p.name),
            (files_under("/usr/share/icons", (".png", ".svg")), 7,
             lambda p: "share/icons/" + str(p.relative_to("/usr/share/icons"))),
            (files_under("/usr/share/fonts", (".ttf", ".otf", ".pfb", ".ttc")), 7,
             lambda p: "share/fonts/" + p.name),
            (files_under("/usr/share/perl5", (".pm", ".pl")), 5,
             lambda p: "lib/perl5/" + str(p.relative_to("/usr/share/perl5"))),
            (files_under("/usr/share/locale", (".mo",)), 4,
             lambda p: "share/locale/" + str(p.relative_to("/usr/share/locale"))),
            (files_under("/usr/share/doc", (".html", ".css", ".txt")), 3,
             lambda p: "doc/" + str(p.relative_to("/usr/share/doc"))),
        ]
        return [pair for files, mib, name in parts for pair in budget(files, b(mib), name)]
    if kind == "compressed":
        debs = files_under("/var/cache/apt/archives", (".deb",))
        debs = [p for p in debs if p.stat().st_size <= 8 * MIB and "libwine" not in p.name]
        gz = files_under("/usr/share/doc", (".gz",)) + files_under("/usr/share/man", (".gz",))
        pictures = files_under("/usr/share", (".png", ".jpg", ".jpeg"))
        return budget(debs, b(36), lambda p: "deb/" + p.name) + \
            budget(gz, b(6), lambda p: "gz/" + str(p.relative_to("/usr/share"))) + \
            budget(pictures, b(6), lambda p: "pictures/" + str(p.relative_to("/usr/share")))
    raise ValueError(kind)


KINDS = ("win32", "native64", "text", "mixed", "compressed")


def without_case_twins(pairs):
    """Leaves out a file whose name, or one of whose folders, another spells with other case."""
    spelled, kept = {}, []
    for source, name in pairs:
        parts = name.split("/")
        prefixes = ["/".join(parts[:i]) for i in range(1, len(parts) + 1)]
        if name.upper() in spelled or any(spelled.get(x.upper(), x) != x for x in prefixes):
            continue
        for x in prefixes:
            spelled[x.upper()] = x
        kept.append((source, name))
    return kept


def make(kind, work, scale):
    pairs = without_case_twins(recipe(kind, work, scale))
    listing = "".join(f"{s.stat().st_size} {s} -> {n}\n" for s, n in pairs)
    target, stamp = work / kind, work / f"{kind}.list"
    if target.is_dir() and stamp.is_file() and stamp.read_text() == listing:
        return target, pairs
    shutil.rmtree(target, ignore_errors=True)
    for source, name in pairs:
        dest = target / name
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, dest)
    stamp.write_text(listing)
    return target, pairs


def build_order(name):
    base = name.rsplit("/", 1)[-1]
    dot = base.rfind(".")
    return (base[dot:] if dot >= 0 else "", base, name)


def concatenate(folder, out):
    names = sorted((str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file()),
                   key=build_order)
    with open(out, "wb") as o:
        for n in names:
            o.write((folder / n).read_bytes())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dir")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--concatenate", action="store_true")
    a = ap.parse_args()
    work = pathlib.Path(a.dir).resolve()
    work.mkdir(parents=True, exist_ok=True)
    for kind in a.kinds.split(","):
        target, pairs = make(kind, work, a.scale)
        size = sum(p.stat().st_size for p in target.rglob("*") if p.is_file())
        print(f"{kind}: {len(pairs)} files, {size} bytes in {target}")
        if a.concatenate:
            concatenate(target, work / f"{kind}.bin")


if __name__ == "__main__":
    sys.exit(main())
