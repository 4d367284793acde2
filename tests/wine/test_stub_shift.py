"""Shift held when the stub has written its files: the folder opens in the file browser and
the stored command does not run. The prefix has a display of its own, so the held key reaches
no other test."""

import subprocess
import unittest

from test_extract import RECORDER, StubCase, build_archive, read_records


class ShiftTest(StubCase):

    def tearDown(self):
        self.wine.xdotool("keyup", "shift")

    def test_shift_opens_the_folder_instead_of_running_the_command(self):
        record = self.record_file("shift")
        path = self.place("shift.exe", build_archive([("run.exe", RECORDER.read_bytes())],
                                                     command="run.exe"))
        folder = self.folder_of("shift.exe")
        self.wine.xdotool("keydown", "shift")
        code = self.wine.run(self.wine.to_win(path), env={"QRV_RECORD": self.wine.to_win(record)},
                             cwd=self.download).returncode
        self.wine.xdotool("keyup", "shift")
        self.assertEqual(code, 0)
        self.assertTrue((folder / "run.exe").exists())

        def browser():
            return [c for c in self.wine.windows_programs() if "explorer" in c.lower()]
        found = self.wine.wait_for(browser, timeout=60)
        self.assertTrue(found, self.wine.windows_programs())
        self.assertIn("by shift.exe", found[0])
        self.assertTrue(found[0].lower().startswith(self.wine.to_win(self.wine.windows_dir).lower()
                                                    + "\\explorer.exe"), found)
        # The browser shows the folder: a window named after it.
        windows = self.wine.wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--name", "by shift.exe"], env=self.wine.env,
            stdout=subprocess.PIPE).stdout.split(), timeout=60)
        self.assertTrue(windows)
        self.assertEqual(read_records(record), [])


if __name__ == "__main__":
    unittest.main()
