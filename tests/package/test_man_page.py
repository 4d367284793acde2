"""The manual page docs/quorvane.1: man renders it at 80 columns without a warning and without
a line that runs past the width, it names the program's version, and it explains every one of
the build's messages."""

import os
import pathlib
import re
import subprocess
import unicodedata
import unittest

SOURCE_DIR = pathlib.Path(os.environ.get("QRV_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
PAGE = SOURCE_DIR / "docs" / "quorvane.1"
WIDTH = 80


def columns(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def render(page):
    env = dict(os.environ, MANWIDTH=str(WIDTH), LANG="C.UTF-8", LC_ALL="C.UTF-8",
               MAN_KEEP_FORMATTING="", MANPAGER="cat", PAGER="cat")
    done = subprocess.run(["man", "--warnings=w", "-l", str(page)], env=env,
                          capture_output=True, check=True)
    return done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


class ManPageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.text, cls.warnings = render(PAGE)
        # man's formatting of bold and underline, taken out: the letters as a reader sees them.
        cls.plain = re.sub(r".\x08", "", cls.text)

    def test_renders_without_warnings(self):
        self.assertEqual(self.warnings, "")
        self.assertGreater(len(self.plain.splitlines()), 100)

    def test_no_line_runs_past_the_width(self):
        long = [l for l in self.plain.splitlines() if columns(l) > WIDTH]
        self.assertEqual(long, [])

    def test_sections(self):
        heads = [l for l in self.plain.splitlines() if re.fullmatch(r"[A-Z][A-Z ]+", l)]
        self.assertEqual(heads, ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
                                 "EXIT STATUS", "MESSAGES", "EXAMPLES", "FILES"])

    def test_names_the_version(self):
        version = os.environ.get("QRV_VERSION")
        if not version:
            self.skipTest("QRV_VERSION not given")
        th = next(l for l in PAGE.read_text(encoding="utf-8").splitlines()
                  if l.startswith(".TH "))
        self.assertIn('"quorvane %s"' % version, th)

    def test_every_build_message_is_explained(self):
        source = (SOURCE_DIR / "pack" / "build_messages.cpp").read_text(encoding="utf-8")
        messages = re.findall(r'return "([^"]+)";', source)
        self.assertGreater(len(messages), 5)
        lines = [l.strip() for l in self.plain.splitlines()]
        for m in messages:
            self.assertIn(m, lines, "the manual page does not explain " + m)

    def test_a_warning_is_seen(self):
        # The check above reads man's warnings: a page with a fault must give one.
        bad = pathlib.Path(os.environ.get("TMPDIR", "/tmp")) / ("qrv-bad-%d.1" % os.getpid())
        bad.write_text(".TH X 1\n.SH NAME\nx \\- y\n.XY unknown macro\n\\fQ\n", encoding="utf-8")
        try:
            self.assertNotEqual(render(bad)[1], "")
        finally:
            bad.unlink()


if __name__ == "__main__":
    unittest.main()
