#!/usr/bin/env python3
"""Packs data of the format-2 stub into one raw LZMA2 stream, which the stub unpacks with its
own decoder (container/lzma2_decoder.h) into a buffer of the whole unpacked size.

    pack_stub_data.py OUT.lzma2 OUT.h NAME=FILE...

OUT.lzma2 is the stream of the files' bytes, one after another (the stub's RCDATA resource);
OUT.h tells the stub the unpacked size (kPackedDataSize), where each part starts
(kPackedNAME, NAME in CamelCase) and the stream's length (kPackedStreamSize). The model
(lc 0, lp 0, pb 0) suits the 4-bit pictures and the short texts best; the dictionary is the
whole input (at least liblzma's minimum, 4 KiB), so the stub's buffer is its window. The output
is the same on every run with the same liblzma.
"""
import lzma
import sys


def pack(data):
    """The raw LZMA2 stream of `data`."""
    lzma2 = {"id": lzma.FILTER_LZMA2, "preset": 9 | lzma.PRESET_EXTREME,
             "dict_size": max(len(data), 4096), "lc": 0, "lp": 0, "pb": 0, "nice_len": 273}
    return lzma.compress(data, format=lzma.FORMAT_RAW, filters=[lzma2])


def camel(name):
    return "".join(word[:1].upper() + word[1:] for word in name.split("-"))


def main(argv):
    if len(argv) < 4 or not all("=" in a for a in argv[3:]):
        sys.exit(__doc__)
    data = b""
    lines = []
    for arg in argv[3:]:
        name, path = arg.split("=", 1)
        lines.append("constexpr uint32_t kPacked%s = %d;" % (camel(name), len(data)))
        with open(path, "rb") as f:
            data += f.read()
    stream = pack(data)
    header = ["// Made by tools/pack_stub_data.py: where the parts of the stub's packed data lie.",
              "#pragma once", "#include <stdint.h>", "",
              "constexpr uint32_t kPackedDataSize = %d;" % len(data),
              "constexpr uint32_t kPackedStreamSize = %d;" % len(stream)] + lines
    for path, content in ((argv[1], stream), (argv[2], "\n".join(header).encode() + b"\n")):
        with open(path, "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main(sys.argv)
