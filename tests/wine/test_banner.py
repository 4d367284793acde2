"""The stub's banner on screen, and the resources and size of the built stub."""

import struct
import subprocess
import time
import unittest

import pefile

import winelib
from test_extract import STUB, StubCase, build_archive

STUB2 = winelib.win_exe("extractor/ostrelz.exe")

RT_BITMAP, RT_ICON, RT_GROUP_ICON, RT_VERSION = 2, 3, 14, 16
JAPANESE = 0x0411
STANDARD_PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, OLIVE, GREY, SILVER, YELLOW, WHITE = (STANDARD_PALETTE[i] for i in (0, 3, 8, 7, 11, 15))
WIDTH, HEIGHT = 337, 72


def resource(pe, type_id, res_id):
    """(language, bytes) of one resource."""
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if t.id != type_id:
            continue
        for r in t.directory.entries:
            if r.id == res_id:
                lang = r.directory.entries[0]
                d = lang.data.struct
                return lang.id, pe.get_data(d.OffsetToData, d.Size)
    raise AssertionError("no resource %d/%d" % (type_id, res_id))


def banner_pixels(bitmap):
    """Top-down rows of RGB tuples from the 4-bit bottom-up resource bitmap."""
    palette = [(bitmap[40 + 4 * i + 2], bitmap[40 + 4 * i + 1], bitmap[40 + 4 * i])
               for i in range(16)]
    rows = []
    for y in range(HEIGHT):
        row = bitmap[104 + (HEIGHT - 1 - y) * 172:][:172]
        rows.append([palette[(row[x // 2] >> (4 if x % 2 == 0 else 0)) & 15]
                     for x in range(WIDTH)])
    return rows


class StubImageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(str(STUB))

    def test_size_stays_small(self):
        # 24 KiB: the staging folder, the identities of what a run made, the clean-up of
        # leftovers and the free-space check took the image from 23,040 to 24,576 bytes.
        self.assertLessEqual(STUB.stat().st_size, 24 * 1024)

    def test_imports_only_system_dlls(self):
        dlls = {e.dll.decode().lower() for e in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertLessEqual(dlls, {"msvcrt.dll", "user32.dll", "gdi32.dll", "kernel32.dll"})

    def test_banner_bitmap(self):
        lang, bmp = resource(self.pe, RT_BITMAP, 103)
        self.assertEqual(lang, JAPANESE)
        self.assertEqual(len(bmp), 12488)
        size, w, h, planes, bits, compression, image = struct.unpack_from("<IiiHHII", bmp)
        self.assertEqual((size, w, h, planes, bits, compression), (40, 337, 72, 1, 4, 0))
        self.assertIn(image, (0, 12384))
        palette = [(bmp[40 + 4 * i + 2], bmp[40 + 4 * i + 1], bmp[40 + 4 * i]) for i in range(16)]
        self.assertEqual(palette, STANDARD_PALETTE)

        px = banner_pixels(bmp)
        # The panel: yellow and white in an even pattern, 332 x 67, outside the title.
        for y in list(range(27, 67)) + [0, 2, 26]:
            for x in range(0, 332):
                self.assertEqual(px[y][x], YELLOW if (x + y) % 2 == 0 else WHITE, (x, y))
        # The shadow: black at the panel, grey at its outer edge.
        for y in range(10, 60):
            self.assertEqual(px[y][332], BLACK)
            self.assertEqual(px[y][335], GREY)
        for x in range(10, 320):
            self.assertEqual(px[67][x], BLACK)
            self.assertEqual(px[70][x], GREY)
        # The title: olive, heavy, and only in its corner.
        olive = [(x, y) for y in range(HEIGHT) for x in range(WIDTH) if px[y][x] == OLIVE]
        self.assertGreater(len(olive), 600)
        self.assertTrue(all(4 <= x <= 150 and 5 <= y <= 24 for x, y in olive))

    def test_icon(self):
        lang, group = resource(self.pe, RT_GROUP_ICON, 101)
        self.assertEqual(lang, JAPANESE)
        self.assertEqual(struct.unpack_from("<HHH", group), (0, 1, 1))
        w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
        self.assertEqual((w, h, colours, planes, bits, size), (32, 32, 16, 1, 4, 744))
        lang, icon = resource(self.pe, RT_ICON, icon_id)
        self.assertEqual((lang, len(icon)), (JAPANESE, 744))
        self.assertEqual(struct.unpack_from("<IiiHH", icon), (40, 32, 64, 1, 4))

    def test_version_block(self):
        lang, _ = resource(self.pe, RT_VERSION, 1)
        self.assertEqual(lang, JAPANESE)
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x10000, 1))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x10000, 1))
        self.assertEqual((fixed.FileFlagsMask, fixed.FileFlags), (0x3F, 0))
        self.assertEqual((fixed.FileOS, fixed.FileType, fixed.FileSubtype), (0x40004, 1, 0))
        self.assertEqual((fixed.FileDateMS, fixed.FileDateLS), (0, 0))
        tables = [st for fi in self.pe.FileInfo[0] if fi.Key == b"StringFileInfo"
                  for st in fi.StringTable]
        self.assertEqual([t.LangID for t in tables], [b"041104b0"])
        strings = {k.decode(): v.decode() for k, v in tables[0].entries.items()}
        self.assertEqual(strings["FileDescription"],
                         "このﾓｼﾞｭｰﾙを実行するだけで、内部に含まれているﾌｧｲﾙが、"
                         "一時ﾌｫﾙﾀﾞに展開されます。")
        self.assertEqual(strings["FileVersion"], "1, 0, 0, 1")
        self.assertIn("Quorvane Project", strings["Comments"])
        self.assertIn("作成", strings["Comments"])
        for key in ("CompanyName", "InternalName", "OriginalFilename", "ProductName",
                    "ProductVersion"):
            self.assertEqual(strings[key].strip("\0"), "", key)
        translations = [v for fi in self.pe.FileInfo[0] if fi.Key == b"VarFileInfo"
                        for var in fi.Var for v in var.entry.values()]
        self.assertEqual(translations, ["0x0411 0x04b0"])


def window_geometry(wine):
    """(x, y, width, height) of the banner window, or None while there is none."""
    out = subprocess.run(["xdotool", "search", "--name", "^OSTREL$"], env=wine.env,
                         stdout=subprocess.PIPE).stdout.split()
    if not out:
        return None
    shell = wine.xdotool("getwindowgeometry", "--shell", out[-1].decode())
    g = dict(line.split("=") for line in shell.split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def seen_banner(wine, path, picture, env=None):
    """Runs the archive at `path` and looks at its banner until the picture and a text over it
    are there: (exit code, (screenshot, left, top, text pixels) or None, window geometry). Text
    pixels are those that differ from the picture (the font may be smoothed)."""
    shot = winelib.tmpdir() / "banner.png"
    proc = wine.start(wine.to_win(path), env=env)
    try:
        def drawn():
            if window_geometry(wine) is None:
                return None
            img = winelib.Image(wine.screenshot(shot))
            left, top = (img.width - WIDTH) // 2, (img.height - HEIGHT) // 2
            if img.pixel(left + 1, top + 1) != picture[1][1]:
                return None
            text = [(x, y) for y in range(HEIGHT) for x in range(WIDTH)
                    if img.pixel(left + x, top + y) != picture[y][x]]
            return (img, left, top, text) if len(text) > 40 else None
        found = wine.wait_for(drawn, timeout=30, step=0.05)
        geometry = window_geometry(wine)
    finally:
        code = proc.wait(timeout=60)
    return code, found, geometry


class BannerTest(StubCase):

    def test_the_damaged_notice_stands_centred_over_the_picture(self):
        picture = banner_pixels(resource(pefile.PE(str(STUB)), RT_BITMAP, 103)[1])
        alone = self.place("alone.exe", STUB.read_bytes())
        # The notice stands 4 s; look until the picture and its text are there, all darker.
        code, found, geometry = seen_banner(self.wine, alone, picture)
        self.assertEqual(code, 254)
        self.assertTrue(found, "the banner was never seen drawn with its text")
        img, left, top, text = found
        self.assertEqual((left, top), (231, 264))
        self.assertEqual(geometry, (231, 264, WIDTH, HEIGHT))
        # The text: at x 20 and on, y 38 and on, below the title; darker than the panel; the
        # rest of the window is the picture pixel for pixel.
        self.assertTrue(all(20 <= x < 332 and 38 <= y < 67 for x, y in text), text[:20])
        self.assertLessEqual(min(x for x, _ in text), 24)
        self.assertLessEqual(min(y for _, y in text), 42)
        self.assertTrue(all(sum(img.pixel(left + x, top + y)) < sum(picture[y][x])
                            for x, y in text))
        # The screen around the window is not the picture.
        self.assertNotEqual(img.pixel(left - 1, top + 10), picture[10][0])

    def test_the_notice_speaks_the_users_interface_language(self):
        # Japanese where the interface language is Japanese and the code page 932 (the texts
        # are its bytes), English elsewhere. The format-2 stub draws the same notice at the
        # same place in the surface's own font where it holds the text, so its drawing is the
        # one expected: by the interface language alone (its texts are UTF-16), so under
        # Japanese messages in code page 1252 its English one is taken from en_US. The notice
        # is that of a damaged file: each program alone.
        picture = banner_pixels(resource(pefile.PE(str(STUB)), RT_BITMAP, 103)[1])
        ja, en = winelib.locale_env("ja_JP.UTF-8"), winelib.locale_env("en_US.UTF-8")
        cases = [
            ("ja_JP", ja, ja),
            ("en_US", en, en),
            ("English messages, 932", {"LC_ALL": None, "LANG": "ja_JP.UTF-8",
                                       "LC_MESSAGES": "en_US.UTF-8"}, None),
            ("Japanese messages, 1252", {"LC_ALL": None, "LANG": "en_US.UTF-8",
                                         "LC_MESSAGES": "ja_JP.UTF-8"}, en),
        ]
        drawn = {}

        def notice(stub, env):
            key = (stub, tuple(sorted(env.items())))
            if key not in drawn:
                alone = self.place("alone-%d.exe" % len(drawn), stub.read_bytes())
                code, found, _ = seen_banner(self.wine, alone, picture, env=env)
                self.assertEqual(code, 254)
                self.assertTrue(found, "the banner of %s was never seen drawn" % stub.name)
                drawn[key] = frozenset(found[3])
            return drawn[key]

        for case, env, reference in cases:
            with self.subTest(case=case):
                self.assertEqual(notice(STUB, env), notice(STUB2, reference or env))
        # The two languages are two texts.
        self.assertGreater(len(notice(STUB, ja) ^ notice(STUB, en)), len(notice(STUB, ja)) // 2)

    def shown_for(self, path):
        """Seconds from the banner window's appearance to the end of the archive's process,
        with the mouse moved and clicked over the window and a key pressed meanwhile: input
        that the window never takes wakes Wine's wait."""
        proc = self.wine.start(self.wine.to_win(path), cwd=self.download)
        try:
            while self.window_id() is None:
                self.assertIsNone(proc.poll(), "the process ended before its banner was seen")
            shown = time.monotonic()
            self.wine.xdotool("mousemove", 400, 300, "click", 1, "key", "a")
        finally:
            proc.wait(timeout=60)
        return time.monotonic() - shown, proc.returncode

    def window_id(self):
        out = subprocess.run(["xdotool", "search", "--name", "^OSTREL$"], env=self.wine.env,
                             stdout=subprocess.PIPE).stdout.split()
        return out[-1] if out else None

    def test_the_banner_stands_its_full_time_every_time(self):
        # Each run is timed from the window's appearance, which is seen a little late, so the
        # time measured is at most the time shown.
        quiet = self.place("quiet.exe", build_archive([("a.txt", b"a")]))
        damaged = self.place("damaged.exe", STUB.read_bytes())
        cases = [("application name", quiet, 0, 1.0, 12), ("notice", damaged, 254, 4.0, 3)]
        for case, path, code, seconds, runs in cases:
            with self.subTest(case=case):
                times = [self.shown_for(path) for _ in range(runs)]
                self.assertEqual({c for _, c in times}, {code})
                self.assertGreaterEqual(min(t for t, _ in times), seconds - 0.01, times)


if __name__ == "__main__":
    unittest.main()
