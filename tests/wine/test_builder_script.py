"""scripts/builder.sh: the window program started under Wine in the user's prefix.

The script runs as a user runs it, with HOME a fresh folder: it makes the default prefix
(~/.local/share/quorvane/wine) by its recipe, hands a settings file over as a Windows path,
and the form's labels are measured inside the program in their own font.
"""

import os
import subprocess
import unittest

import winelib
import windowlib

SCRIPT = winelib.SOURCE_DIR / "scripts" / "builder.sh"

LABELS = ["ｱｰｶｲﾌﾞするﾌｧｲﾙの存在するﾌｫﾙﾀﾞ", "出力ｱｰｶｲﾌﾞﾌｧｲﾙ(*.exe)", "ｱﾌﾟﾘｹｰｼｮﾝの名前",
          "解凍後に実行されるｺﾏﾝﾄﾞﾗｲﾝ"]
# Drawn in a stock prefix's fallback font (fixed-pitch IPA Gothic) these run past their controls.
CUT_WITHOUT_MAPPING = {LABELS[0], LABELS[1], LABELS[3]}


def cut(labels):
    """Texts that need more room than their control has."""
    return {l["text"] for l in labels
            if l["need"][0] > l["client"][0] or l["need"][1] > l["client"][1]}


class BuilderScriptTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.home = winelib.tmpdir("home-")
        cls.xvfb, display = winelib.start_xvfb()
        cls.env = dict(os.environ, HOME=str(cls.home), DISPLAY=display,
                       QRV_BUILD=str(winelib.BUILD_DIR))
        for name in ("QRV_BUILDER", "QRV_WINEPREFIX", "WINEPREFIX"):
            cls.env.pop(name, None)
        cls.prefix = cls.home / ".local" / "share" / "quorvane" / "wine"
        # The driver runs in the script's prefix and on its display.
        cls.wine = winelib.Prefix(cls.prefix, winelib.wine_prefix.environment(cls.env))
        cls.drv = windowlib.Driver(cls.wine)

    @classmethod
    def tearDownClass(cls):
        cls.wine.kill()
        cls.xvfb.terminate()
        cls.xvfb.wait()

    def start(self, *args):
        log = open(self.home / "script.log", "ab")
        proc = subprocess.Popen([str(SCRIPT), *map(str, args)], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=log)
        log.close()
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        # The first start makes the prefix before the program shows its frame.
        self.assertTrue(self.wine.wait_for(
            lambda: (self.prefix / winelib.wine_prefix.MARKER).exists() or proc.poll() is not None,
            timeout=300, step=0.5))
        self.assertIsNone(proc.poll(), (self.home / "script.log").read_bytes())
        self.drv.wait_frame(60000)
        return proc

    def close(self, proc):
        self.drv.run("close")
        self.assertEqual(proc.wait(timeout=60), 0)

    def files_beside_the_prefix(self):
        """Files in the home folder outside the prefix (never walked: drive Z: is the root)."""
        found = []
        for top, dirs, files in os.walk(self.home):
            dirs[:] = [d for d in dirs if os.path.join(top, d) != str(self.prefix)]
            found += [os.path.relpath(os.path.join(top, f), self.home) for f in files]
        return sorted(found)

    def test_the_form_shows_every_label_whole_and_a_stock_prefix_cuts_three(self):
        settings = self.home / "設定 1.qrv"
        settings.write_bytes("デモ\r\nC:\\src\r\nC:\\out\\demo.exe\r\nreadme.txt\r\n".encode("cp932"))
        proc = self.start(settings)
        # The settings file reached the program under its Windows name.
        self.assertTrue(self.wine.wait_for(lambda: self.drv.form() == (
            "デモ", "C:\\src", "C:\\out\\demo.exe", "readme.txt"), timeout=20), self.drv.form())
        self.assertIn("設定 1.qrv", self.drv.wait_frame()["title"])
        labels = self.drv.labels()
        self.assertEqual([l["text"] for l in labels], LABELS)
        self.assertEqual(cut(labels), set())
        self.assertEqual({l["face"] for l in labels}, {"ＭＳ Ｐゴシック"})
        self.close(proc)
        # winemenubuilder is off: the program's file type and Wine's own programs left no
        # menu entries or MIME types in the home folder.
        self.assertEqual(self.files_beside_the_prefix(), ["script.log", "設定 1.qrv"])

        # Without the font mapping the same measuring finds the cut labels. A second start
        # leaves the prefix as it is, so the mapping stays away.
        self.wine.run("reg", "delete", winelib.wine_prefix.FONT_KEY, "/f", check=True)
        subprocess.run(["wineserver", "-w"], env=self.wine.env, check=False, timeout=60)
        proc = self.start()
        self.assertEqual(cut(self.drv.labels()), CUT_WITHOUT_MAPPING)
        self.close(proc)

    def test_a_missing_program_is_said_with_the_way_to_build_it(self):
        missing = self.home / "none" / "quorvane.exe"
        r = subprocess.run([str(SCRIPT)], env=dict(self.env, QRV_BUILDER=str(missing)),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn(str(missing).encode(), r.stderr)
        self.assertIn(b"cmake --build build", r.stderr)
        self.assertFalse((self.home / "none").exists())


if __name__ == "__main__":
    unittest.main()
