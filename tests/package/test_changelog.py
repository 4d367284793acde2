"""CHANGELOG.md as the package's changelog (tools/debian_changelog.py): the sections become
entries that dpkg-parsechangelog reads without a complaint, the unreleased items an UNRELEASED
entry under the right version, every line within 80 columns; a malformed file is refused,
naming the line."""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = pathlib.Path(os.environ.get("QRV_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "tools"))
import debian_changelog  # noqa: E402

CONTACT = "Quorvane developers <quorvane@example.invalid>"
INTRO = "# Changelog\n\nWhat each version brought.\n- not an item: the introduction\n\n"
LONG = ("An item long enough to need three lines once it is wrapped, since each line of "
        "a Debian changelog stays within eighty columns for the benefit of terminals "
        "of that width, here with `backticks` and a_very_long_word_that_is_not_broken.")


def parsed(text):
    """dpkg-parsechangelog's fields of every entry, top first; its complaints fail."""
    with tempfile.NamedTemporaryFile("w", suffix=".changelog", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        done = subprocess.run(["dpkg-parsechangelog", "-l", f.name, "--format", "rfc822",
                               "--all"],
                              capture_output=True, text=True)
    if done.returncode != 0 or done.stderr:
        raise AssertionError("dpkg-parsechangelog: %s\n%s" % (done.stderr, text))
    entries = []
    for block in done.stdout.split("\n\n"):
        fields = {}
        for line in block.splitlines():
            if line[:1] not in (" ", "") and ":" in line:
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        if fields:
            entries.append(fields)
    return entries


class ConvertTest(unittest.TestCase):

    def test_entries_versions_and_distributions(self):
        released = "## 1.0 — 2026-12-22\n- The first version.\n"
        older = "## 0.9 – 2026-11-02\n- A preview.\n"
        # (what CHANGELOG.md holds after its introduction, the package's version,
        #  the entries' (version, distribution, date) expected, top first)
        cases = [
            ("nothing unreleased: the released entries only",
             "## Unreleased\n\n" + released + older, "1.0",
             [("1.0", "unstable", "Tue, 22 Dec 2026 00:00:00 +0000"),
              ("0.9", "unstable", "Mon, 02 Nov 2026 00:00:00 +0000")]),
            ("no Unreleased heading at all",
             released, "1.0", [("1.0", "unstable", "Tue, 22 Dec 2026 00:00:00 +0000")]),
            ("unreleased items after the package's version, which is released",
             "## Unreleased\n- Something new.\n\n" + released, "1.0",
             [("1.0+unreleased", "UNRELEASED", "Tue, 22 Dec 2026 00:00:00 +0000"),
              ("1.0", "unstable", "Tue, 22 Dec 2026 00:00:00 +0000")]),
            ("unreleased items of the version being prepared",
             "## Unreleased\n### Fixed\n- A fault.\n\n" + released, "1.1",
             [("1.1", "UNRELEASED", "Tue, 22 Dec 2026 00:00:00 +0000"),
              ("1.0", "unstable", "Tue, 22 Dec 2026 00:00:00 +0000")]),
        ]
        for what, body, version, expected in cases:
            with self.subTest(what):
                text = debian_changelog.convert(INTRO + body, "quorvane", version, CONTACT)
                entries = parsed(text)
                self.assertEqual([(e["Version"], e["Distribution"], e["Date"])
                                  for e in entries], expected)
                self.assertEqual({e["Maintainer"] for e in entries}, {CONTACT})
                self.assertEqual({e["Source"] for e in entries}, {"quorvane"})
                self.assertNotIn("not an item", text)
                # What the .deb takes as its version: the top entry's, printed by the command.
                with tempfile.TemporaryDirectory() as top:
                    source = pathlib.Path(top) / "CHANGELOG.md"
                    source.write_text(INTRO + body, encoding="utf-8")
                    printed = subprocess.run(
                        [sys.executable, SOURCE_DIR / "tools/debian_changelog.py", source,
                         "--top-version", "--package", "quorvane", "--version", version,
                         "--maintainer", CONTACT], check=True, capture_output=True, text=True)
                    self.assertEqual(printed.stdout, expected[0][0] + "\n")

    def test_items_headings_and_wrapping(self):
        body = ("## 1.0 — 2026-12-22\n- Plain item,\n  continued on a second line.\n\n"
                "### Fixed faults\n- " + LONG + "\n- Short one.\n")
        text = debian_changelog.convert(INTRO + body, "quorvane", "1.0", CONTACT)
        changes = text.split("\n\n")[1]
        lines = changes.splitlines()
        self.assertEqual(lines[0], "  * Plain item, continued on a second line.")
        self.assertEqual(lines[1], "  * Fixed faults:")
        self.assertTrue(lines[2].startswith("    - An item long enough"))
        self.assertTrue(all(l.startswith("      ") for l in lines[3:-1]), lines)
        self.assertGreaterEqual(len(lines), 6)
        self.assertEqual(lines[-1], "    - Short one.")
        self.assertEqual(" ".join(l.strip() for l in lines[2:-1]), "- " + LONG)
        self.assertLessEqual(max(len(l) for l in lines), 78)
        parsed(text)

    def test_malformed_files_are_refused(self):
        cases = [
            ("## 1.0\n- No date.\n", "line 6: a section is"),
            ("## 1.0 — 2026-02-30\n- No such day.\n", "line 6: no such day: 2026-02-30"),
            ("## 1.0 — 2026-12-22\nStray text.\n", "line 7: neither a heading nor part"),
            ("## 1.0 — 2026-12-22\n- One.\n## Unreleased\n- Two.\n",
             "line 8: Unreleased must be the first section"),
            ("## 1.0 — 2026-12-22\n- One.\n## 1.1 — 2026-12-24\n- Two.\n",
             "newest first"),
            ("## Unreleased\n- Only unreleased work.\n", "no version section"),
            ("## 1.0 — 2026-12-22\n\n", "version 1.0 lists nothing"),
            ("## 1.0 — 2026-12-22\n### Empty\n### Full\n- One.\n",
             "the heading 'Empty' has no items"),
        ]
        for body, message in cases:
            with self.subTest(message):
                with self.assertRaises(debian_changelog.ChangelogError) as caught:
                    debian_changelog.convert(INTRO + body, "quorvane", "1.0", CONTACT)
                self.assertIn(message, str(caught.exception))

    def test_the_projects_changelog(self):
        text = debian_changelog.convert((SOURCE_DIR / "CHANGELOG.md").read_text("utf-8"),
                                        "quorvane", "1.0", CONTACT)
        entries = parsed(text)
        self.assertIn("1.0", [e["Version"] for e in entries])
        self.assertLess(max(len(l) for l in text.splitlines() if not l.startswith(" -- ")), 80)

    def test_command_writes_gzip_without_name_or_time(self):
        with tempfile.TemporaryDirectory() as top:
            top = pathlib.Path(top)
            (top / "CHANGELOG.md").write_text(INTRO + "## 1.0 — 2026-12-22\n- One.\n",
                                              encoding="utf-8")
            out = top / "changelog.gz"
            out.write_bytes(b"old")
            args = [sys.executable, SOURCE_DIR / "tools/debian_changelog.py",
                    top / "CHANGELOG.md", out, "--gzip", "--package", "quorvane",
                    "--version", "1.0", "--maintainer", CONTACT]
            subprocess.run(args, check=True)
            first = out.read_bytes()
            self.assertEqual(first[:3], b"\x1f\x8b\x08")
            self.assertEqual(first[3] & 0x08, 0, "a name in the header")
            self.assertEqual(first[4:8], b"\0\0\0\0", "a time in the header")
            subprocess.run(args, check=True)
            self.assertEqual(out.read_bytes(), first)
            self.assertEqual(sorted(p.name for p in top.iterdir()),
                             ["CHANGELOG.md", "changelog.gz"])
            # A malformed file: exit 1 with the reason, the old output left as it was.
            (top / "CHANGELOG.md").write_text(INTRO + "## 1.0\n", encoding="utf-8")
            done = subprocess.run(args, capture_output=True, text=True)
            self.assertEqual(done.returncode, 1)
            self.assertIn("CHANGELOG.md: line 6: a section is", done.stderr)
            self.assertEqual(out.read_bytes(), first)


if __name__ == "__main__":
    unittest.main()
