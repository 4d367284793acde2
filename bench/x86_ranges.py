#!/usr/bin/python3
"""Where the x86 branch filter pays: the program payloads as one LZMA2 stream each, unfiltered
and filtered three ways, by liblzma (Python's lzma module) at the default level's settings.

    bench/x86_ranges.py [--payloads DIR] [--kinds win32,native64] [--results FILE]

The files of each kind (made by bench/payloads.py) in the build's order (by extension, then
name, then path) are put one after the other and filtered by liblzma's x86 filter: the whole
stream as one range; each x86 program file as a range of its own (each from position 0); each
code section of a PE image (code or executable) and executable loadable segment of an ELF file
as a range of its own, as the build does. Each stream is compressed in one piece, raw LZMA2 at
preset 6, dictionary 28 MiB, pb 1, nice 96, and its size printed.
"""

import argparse
import lzma
import pathlib
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from payloads import build_order, make  # noqa: E402
from lzma_decode import put_section  # noqa: E402

BEGIN, END = "<!-- x86_ranges.py: begin -->", "<!-- x86_ranges.py: end -->"
PE_MACHINES, ELF_MACHINES = (0x14C, 0x8664), (3, 62)
LZMA2 = {"id": lzma.FILTER_LZMA2, "preset": 6, "dict_size": 28 << 20, "pb": 1, "nice_len": 96}


def x86(data):
    """liblzma's forward x86 filter over data, from position 0."""
    if not data:
        return data
    plain = [{"id": lzma.FILTER_LZMA2, "preset": 0}]
    packed = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_X86}] + plain)
    return lzma.decompress(packed, format=lzma.FORMAT_RAW, filters=plain)


def code_ranges(b):
    """(offset, length) of the code of an x86 program file; None for any other file."""
    if b[:2] == b"MZ" and len(b) >= 64:
        pe = struct.unpack_from("<I", b, 0x3C)[0]
        if b[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", b, pe + 4)[0] not in PE_MACHINES:
            return None
        count, optional = struct.unpack_from("<H", b, pe + 6)[0], struct.unpack_from("<H", b, pe + 20)[0]
        table = pe + 24 + optional
        out = []
        for i in range(count):
            size, at = struct.unpack_from("<II", b, table + 40 * i + 16)
            if struct.unpack_from("<I", b, table + 40 * i + 36)[0] & 0x20000020:
                out.append((at, min(size, max(len(b) - at, 0))))
        return out
    if b[:4] == b"\x7fELF" and b[5] == 1 and struct.unpack_from("<H", b, 18)[0] in ELF_MACHINES:
        wide = b[4] == 2
        table = struct.unpack_from("<Q" if wide else "<I", b, 32 if wide else 28)[0]
        entry, count = struct.unpack_from("<HH", b, 54 if wide else 42)
        out = []
        for i in range(count):
            h = table + entry * i
            kind = struct.unpack_from("<I", b, h)[0]
            flags = struct.unpack_from("<I", b, h + (4 if wide else 24))[0]
            if wide:
                at, size = struct.unpack_from("<Q", b, h + 8)[0], struct.unpack_from("<Q", b, h + 32)[0]
            else:
                at, size = struct.unpack_from("<I", b, h + 4)[0], struct.unpack_from("<I", b, h + 16)[0]
            if kind == 1 and flags & 1:
                out.append((at, min(size, max(len(b) - at, 0))))
        return out
    return None


def streams(folder):
    """{variant: bytes} of the kind's files in the build's order."""
    files = sorted((str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file()),
                   key=build_order)
    plain, per_file, per_code = bytearray(), bytearray(), bytearray()
    ranges = 0
    for name in files:
        b = (folder / name).read_bytes()
        plain += b
        code = code_ranges(b)
        per_file += b if code is None else x86(b)
        c = bytearray(b)
        for at, size in code or []:
            c[at:at + size] = x86(bytes(b[at:at + size]))
            ranges += 1
        per_code += c
    return {"unfiltered": plain, "the whole stream as one range": x86(bytes(plain)),
            "each x86 program file a range": per_file,
            "each code section or segment a range (the build's)": per_code}, len(files), ranges


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--payloads", default="/tmp/qrv-payloads")
    ap.add_argument("--kinds", default="win32,native64")
    ap.add_argument("--results")
    a = ap.parse_args()
    kinds = a.kinds.split(",")
    folders = {kind: make(kind, pathlib.Path(a.payloads).resolve(), 1.0)[0] for kind in kinds}
    lines = ["### Where the x86 filter pays", "",
             f"- `bench/x86_ranges.py --kinds {a.kinds}`: one raw LZMA2 stream of each kind's files "
             "in the build's order (preset 6, dictionary 28 MiB, pb 1, nice 96), filtered by "
             "liblzma's x86 filter", "",
             "| payload | filtered | stream bytes | vs unfiltered |", "|---|---|---|---|"]
    for kind in kinds:
        variants, files, ranges = streams(folders[kind])
        base = None
        for what, data in variants.items():
            size = len(lzma.compress(bytes(data), format=lzma.FORMAT_RAW, filters=[LZMA2]))
            base = base or size
            lines.append(f"| {kind} ({files} files, {ranges} code ranges) | {what} | {size:,} | "
                         f"{size / base:.4f}x |")
            print(lines[-1], flush=True)
    text = "\n".join(lines) + "\n"
    print(text)
    if a.results:
        put_section(pathlib.Path(a.results), text, BEGIN, END)


if __name__ == "__main__":
    sys.exit(main())
