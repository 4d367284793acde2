"""The README's example commands, run as they stand from a fresh copy of examples/ with the
built host program at build/cli/quorvane, in the C.UTF-8 locale a new user may well have."""

import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = pathlib.Path(os.environ.get("QRV_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
QUORVANE = pathlib.Path(os.environ.get("QRV_QUORVANE", SOURCE_DIR / "build" / "cli" / "quorvane"))
SAMPLE = sorted(p.name for p in (SOURCE_DIR / "examples" / "sample").iterdir())


def readme_examples():
    """The commands of the block after "Examples," in the README, continuation lines joined."""
    text = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    block = re.search(r"\nExamples, [^\n]*\n\n```sh\n(.*?)```\n", text, re.S).group(1)
    return [c.strip() for c in block.replace("\\\n", " ").splitlines() if c.strip()]


class ReadmeCommandsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.commands = readme_examples()
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="qrv-readme-"))
        shutil.copytree(SOURCE_DIR / "examples", cls.tmp / "examples")
        (cls.tmp / "build" / "cli").mkdir(parents=True)
        (cls.tmp / "build" / "cli" / "quorvane").symlink_to(QUORVANE)
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("LC_MESSAGES", None)
        cls.runs = [subprocess.run(c, shell=True, cwd=cls.tmp, env=env, capture_output=True,
                                   timeout=60) for c in cls.commands]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def run_of(self, start):
        """The one run whose command starts with `start`."""
        found = [r for c, r in zip(self.commands, self.runs) if c.startswith(start)]
        self.assertEqual(len(found), 1, start)
        return found[0]

    def test_every_command_succeeds(self):
        self.assertGreaterEqual(len(self.commands), 5)
        for command, run in zip(self.commands, self.runs):
            with self.subTest(command=command):
                self.assertEqual(shlex.split(command)[0], "build/cli/quorvane")
                self.assertEqual(run.returncode, 0, run.stderr.decode("utf-8", "replace"))
                self.assertEqual(run.stderr, b"")

    def test_the_archives_hold_what_the_commands_say(self):
        built = self.run_of("build/cli/quorvane build --name")
        self.assertEqual(built.stdout.decode(), "completed\n")  # C.UTF-8 reads no Japanese
        listing = self.run_of("build/cli/quorvane list build/sample.exe").stdout.decode()
        lines = listing.splitlines()
        self.assertEqual(lines[:2], ['name:      "サンプル"',
                                     'command:   "notepad.exe はじめに.txt"'])
        self.assertRegex(lines[2], r"^extractor: \d+ bytes \(the header's offset\)$")
        self.assertEqual(sorted(l[11:] for l in lines[3:]), SAMPLE)

        data = json.loads(self.run_of("build/cli/quorvane list --json").stdout.decode("utf-8"))
        self.assertEqual((data["name"], data["command"]), ("サンプル", "notepad.exe はじめに.txt"))
        self.assertEqual(data["headerOffset"], int(re.search(r"\d+", lines[2]).group()))
        self.assertEqual(sorted(e["name"] for e in data["entries"]), SAMPLE)
        for e in data["entries"]:
            self.assertEqual(e["size"], (SOURCE_DIR / "examples" / "sample" / e["name"]).stat().st_size)

        for name in SAMPLE:
            self.assertEqual((self.tmp / "build" / "unpacked" / name).read_bytes(),
                             (SOURCE_DIR / "examples" / "sample" / name).read_bytes(), name)

        # The settings file's archive lands in build/, whatever ran before.
        self.assertTrue((self.tmp / "build" / "sample-qrv.exe").is_file())
        self.assertIn(b"sound archive", self.run_of("build/cli/quorvane verify").stdout)


if __name__ == "__main__":
    unittest.main()
