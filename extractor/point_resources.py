#!/usr/bin/env python3
"""Points the resource directory entry of the stub at its resources, and marks the stub with
the format it reads.

The stub's image has one section, .text, which ends with the resource tree (see ostrel.ld):
one section saves the padding of a second one, and a tree at the end may be replaced by one of
another size. The linker fills the resource directory entry only for a section named .rsrc, so
this step fills it after the link: the tree's address is that of the symbol __rsrc_start__ in
the link map, its size is measured by walking the tree, and the tree must reach the end of the
section. The base relocations, where the stub is linked with them, lie in the same section
between __reloc_start__ and __reloc_end__ (ostrel.ld): their directory entry is filled in too,
and the file header's "relocations stripped" flag, which ld sets for an image without a
.reloc section, is cleared; every place they fix must lie before them, in the part of the
section that ld laid out before it knew their size. The format mark ("QRVSTUB1" or "QRVSTUB2", pack/resources.h) goes into the first 8
of the DOS header's reserved bytes (e_res2, at 0x28), which the linker leaves zero and no
loader reads: the build knows its own stubs by it. The PE checksum is recomputed.

Usage: point_resources.py IMAGE MAP FORMAT. The image is written fresh beside itself and moved
over its name; on any error it is removed, so that a half-made stub is never taken for a
finished one.
"""
import os
import re
import struct
import sys

RESOURCE_ENTRY = 2
RELOCATION_ENTRY = 5
RELOCS_STRIPPED = 0x0001  # IMAGE_FILE_RELOCS_STRIPPED
MARK_OFFSET = 0x28  # e_res2
MARKS = {"1": b"QRVSTUB1", "2": b"QRVSTUB2"}


def checksum(data, field):
    """The PE image checksum: 16-bit words summed with end-around carry, plus the length."""
    total = 0
    for (word,) in struct.iter_unpack("<H", data + b"\0" * (len(data) & 1)):
        total += word
    for i in (field, field + 2):  # the checksum field itself counts as zero
        total -= struct.unpack_from("<H", data, i)[0]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def tree_end(image, base, rva, offset, depth):
    """End, relative to the root at file offset `base` (address `rva`), of the directory table
    at `offset` and of everything it refers to: tables, names, data entries and data."""
    if depth > 3:
        raise ValueError("resource tree deeper than type, name and language")
    named, ids = struct.unpack_from("<HH", image, base + offset + 12)
    end = offset + 16 + 8 * (named + ids)
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", image, base + offset + 16 + 8 * i)
        if name & 0x80000000:
            at = name & 0x7FFFFFFF
            (length,) = struct.unpack_from("<H", image, base + at)
            end = max(end, at + 2 + 2 * length)
        if target & 0x80000000:
            end = max(end, tree_end(image, base, rva, target & 0x7FFFFFFF, depth + 1))
        else:
            data, size = struct.unpack_from("<II", image, base + target)
            if data < rva:
                raise ValueError("resource data before the tree")
            end = max(end, target + 16, data - rva + size)
    return end


def map_address(map_text, symbol):
    """The address (not relative to the image base) that the link map gives `symbol`."""
    found = re.findall(r"^\s+0x([0-9a-fA-F]+)\s+%s = \." % symbol, map_text, re.M)
    if len(found) != 1:
        raise ValueError("the link map names %s %d times" % (symbol, len(found)))
    return int(found[0], 16)


def relocation_sites(blocks):
    """The addresses that the base relocation blocks fix (type 0 entries only pad a block)."""
    sites, at = [], 0
    while at < len(blocks):
        page, size = struct.unpack_from("<II", blocks, at)
        if size < 8 or size % 2 or at + size > len(blocks):
            raise ValueError("a base relocation block overruns the relocations")
        for (entry,) in struct.iter_unpack("<H", blocks[at + 8:at + size]):
            if entry >> 12:
                sites.append(page + (entry & 0xFFF))
        at += size
    return sites


def point_relocations(image, pe, opt, text, image_base, map_text):
    """Fills the base relocation directory entry from the link map, if the stub has any."""
    vsize, section_rva, _, raw_at = text
    start, end = (map_address(map_text, s) - image_base
                  for s in ("__reloc_start__", "__reloc_end__"))
    if start == end:
        return
    if not section_rva <= start < end <= section_rva + vsize:
        raise ValueError("the base relocations lie outside .text")
    sites = relocation_sites(image[raw_at + start - section_rva:raw_at + end - section_rva])
    if any(not section_rva <= site <= start - 4 for site in sites):
        raise ValueError("a base relocation fixes a place past the start of the relocations")
    struct.pack_into("<II", image, opt + 96 + 8 * RELOCATION_ENTRY, start, end - start)
    flags, = struct.unpack_from("<H", image, pe + 22)
    struct.pack_into("<H", image, pe + 22, flags & ~RELOCS_STRIPPED)


def point(path, map_path, mark):
    with open(path, "rb") as f:
        image = bytearray(f.read())
    if image[:2] != b"MZ" or any(image[MARK_OFFSET:MARK_OFFSET + len(mark)]):
        raise ValueError("no DOS header with its reserved bytes free for the format mark")
    image[MARK_OFFSET:MARK_OFFSET + len(mark)] = mark
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    opt = pe + 24
    if struct.unpack_from("<H", image, opt)[0] != 0x10B:
        raise ValueError("not a PE32 image")
    entry = opt + 96 + 8 * RESOURCE_ENTRY
    table = opt + optional_size
    text = None
    for i in range(sections):
        header = table + 40 * i
        if image[header:header + 8].rstrip(b"\0") == b".text":
            text = struct.unpack_from("<IIII", image, header + 8)  # vsize, rva, raw size, raw at
    if text is None:
        raise ValueError("no .text section")
    vsize, section_rva, raw_size, raw_at = text
    image_base, = struct.unpack_from("<I", image, opt + 28)
    with open(map_path, encoding="utf-8", errors="replace") as f:
        map_text = f.read()
    rva = map_address(map_text, "__rsrc_start__") - image_base
    if not section_rva <= rva < section_rva + min(vsize, raw_size):
        raise ValueError("__rsrc_start__ lies outside .text")
    at = raw_at + rva - section_rva
    characteristics, _, _, named, ids = struct.unpack_from("<IIIHH", image, at)
    if characteristics != 0 or named + ids == 0:
        raise ValueError("no resource tree at __rsrc_start__")
    size = tree_end(image, at, rva, 0, 1)
    # The tree's data is padded to 8 bytes; past that padding nothing may follow it.
    tail = section_rva + vsize - (rva + size)
    if not 0 <= tail < 8 or any(image[at + size:at + size + tail]):
        raise ValueError("the resource tree is not the last part of .text")
    if vsize > raw_size:
        raise ValueError("resource tree runs past the section's bytes in the file")
    old = struct.unpack_from("<II", image, entry)
    if old not in ((0, 0), (rva, size)):
        raise ValueError("resource directory entry already points elsewhere")
    struct.pack_into("<II", image, entry, rva, size)
    point_relocations(image, pe, opt, text, image_base, map_text)
    struct.pack_into("<I", image, opt + 64, checksum(bytes(image), opt + 64))
    fresh = path + ".new"
    with open(fresh, "wb") as f:
        f.write(image)
    os.chmod(fresh, os.stat(path).st_mode)
    os.replace(fresh, path)


def main():
    path, map_path, format_number = sys.argv[1], sys.argv[2], sys.argv[3]
    try:
        point(path, map_path, MARKS[format_number])
    except Exception as e:  # any failure: no stub rather than a wrong one
        for p in (path, path + ".new"):
            if os.path.exists(p):
                os.remove(p)
        sys.exit(f"point_resources.py: {path}: {e}")


if __name__ == "__main__":
    main()
