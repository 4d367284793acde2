"""The names CompareFoldedNames takes for one, against Python's own upper case: in code pages
932 and 1252, every character that goes to Unicode and back unchanged is one name with exactly
the characters of the same upper case (str.upper() where that is one character), and with no
other. The program under test is QRV_FOLD_NAMES (tests/unit/fold_names.cpp)."""

import os
import subprocess
import unittest

FOLD_NAMES = os.environ.get("QRV_FOLD_NAMES", "")


def characters(code_page):
    """{bytes: character} of every character of the code page that round-trips."""
    codec = "cp%d" % code_page
    candidates = [bytes([b]) for b in range(0x20, 0x100)]
    if code_page == 932:
        candidates += [bytes([lead, trail])
                       for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
                       for trail in range(0x40, 0xFD) if trail != 0x7F]
    found = {}
    for b in candidates:
        try:
            c = b.decode(codec)
        except UnicodeDecodeError:
            continue
        if len(c) == 1 and c.encode(codec) == b:
            found[b] = c
    return found


def key(c):
    upper = c.upper()
    return upper if len(upper) == 1 else c


class NameFoldingTest(unittest.TestCase):

    def classes(self, code_page, names):
        given = "%d\n%s\n" % (code_page, "\n".join(n.hex() for n in names))
        out = subprocess.run([FOLD_NAMES], input=given, capture_output=True, text=True,
                             check=True).stdout
        return [[bytes.fromhex(h) for h in line.split()] for line in out.splitlines() if line]

    def test_the_folding_is_the_upper_case_of_each_character(self):
        self.assertTrue(FOLD_NAMES, "QRV_FOLD_NAMES is not set")
        for code_page, at_least in ((932, 7000), (1252, 200)):
            with self.subTest(code_page=code_page):
                chars = characters(code_page)
                self.assertGreater(len(chars), at_least)
                expected = {}
                for b, c in chars.items():
                    expected.setdefault(key(c), set()).add(b)
                got = self.classes(code_page, sorted(chars))
                self.assertEqual(sum(len(g) for g in got), len(chars))
                wrong = [[chars[b] for b in g] for g in got
                         if set(g) != expected[key(chars[g[0]])]]
                self.assertEqual(wrong, [])
                # Names of several characters: one name exactly when each character is.
                if code_page == 932:
                    for x, y, one in ((b"a\x82\x81", b"A\x82\x60", True),
                                      (b"ab", b"AB", True), (b"a\x82\x81", b"Aa", False),
                                      (b"\x83\x41", b"\x83\x61", False)):
                        self.assertEqual(x.decode("cp932").upper() == y.decode("cp932").upper(), one)
                        self.assertEqual(len(self.classes(932, [x, y])), 1 if one else 2, (x, y))

if __name__ == "__main__":
    unittest.main()
