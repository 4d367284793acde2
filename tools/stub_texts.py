#!/usr/bin/env python3
"""Writes the format-2 stub's texts for its packed data (tools/pack_stub_data.py), one file per
language, from the rows of extractor/notices.cpp:

    stub_texts.py NOTICES.cpp EXTRACTOR.h JAPANESE.txt ENGLISH.txt

Each file holds one text per Outcome of EXTRACTOR.h in its order, each ended by a NUL, in code
page 932 (ASCII for English): at kDone, which has no notice, the help of /?; then the notice of
each failure. The stub finds the text of an Outcome by counting NULs.
"""
import re
import sys

LITERAL = r'"(?:[^"\\]|\\.)*"'
ROW = re.compile(r"\{\s*(k\w+),\s*((?:%s\s*)+),\s*((?:%s\s*)+)\}" % (LITERAL, LITERAL))
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"'}


def unquote(literals):
    """The text of adjacent C string literals."""
    text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals))
    return re.sub(r"\\(.)", lambda m: ESCAPES[m.group(1)], text)


def outcomes(header):
    """The Outcome names in the order of their values (the enum counts up from kDone = 0)."""
    body = re.search(r"enum Outcome \{(.*?)\};", header, re.S).group(1)
    return re.findall(r"^\s*(k\w+)", body, re.M)


def format2_rows(source):
    """{outcome: (japanese, english)} of the rows the format-2 stub shows."""
    rows = {}
    for table in ("kShared", "kFormat2Own", "kHelp2"):
        block = re.search(r"constexpr Notice %s(?:\[\])? = \{(.*?)\};" % table, source, re.S)
        for name, japanese, english in ROW.findall("{" + block.group(1) + "}"):
            rows[name] = (unquote(japanese), unquote(english))
    return rows


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    with open(argv[1], encoding="utf-8") as f:
        rows = format2_rows(f.read())
    with open(argv[2], encoding="utf-8") as f:
        names = outcomes(f.read())
    missing = [name for name in names if name not in rows]
    if missing:
        sys.exit("no text for %s" % ", ".join(missing))
    for language, path in enumerate(argv[3:]):
        with open(path, "wb") as f:
            f.write(b"".join(rows[name][language].encode("cp932") + b"\0" for name in names))


if __name__ == "__main__":
    main(sys.argv)
