"""The archive as its author's own program: the stub that `build --icon --version-info` writes,
read back by pefile and by Windows itself, and the archive still running under Wine."""

import random
import struct
import subprocess
import unittest

import pefile

import winelib
from test_banner import (JAPANESE, RT_BITMAP, RT_GROUP_ICON, RT_ICON, RT_VERSION,
                         banner_pixels, resource)
from test_extract import STUB, StubCase

HOST = winelib.host_exe("cli/quorvane")
CLI = winelib.win_exe("cli/quorvane-cli.exe")
STUB2 = winelib.win_exe("extractor/ostrelz.exe")
VERSION_INFO = winelib.win_exe("tests/wine/version_info.exe")

TEXTS = {
    "FileDescription": "デモを展開します ﾃﾞﾓ",
    "ProductName": "Quorvane デモ",
    "CompanyName": "Example 株式会社",
    "FileVersion": "1.2.3.4",
    "ProductVersion": "2.5",
    "LegalCopyright": "(C) 2026 Example",
    "OriginalFilename": "demo.exe",
}


def dib(size, bits, seed):
    """An icon image as a bitmap: header, palette, XOR pixels, AND mask (a transparent frame)."""
    colours = 1 << bits if bits <= 8 else 0
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0)
    noise = random.Random(seed)
    palette = noise.randbytes(4 * colours)
    row = (size * bits + 31) // 32 * 4
    pixels = noise.randbytes(row * size)
    mask_row = (size + 31) // 32 * 4
    mask = b"".join((b"\xff" if y in (0, size - 1) else b"\x80") + bytes(mask_row - 1)
                    for y in range(size))
    return header + palette + pixels + mask


RT_MANIFEST = 24
# Windows Vista, 7, 8, 8.1, 10 and 11, as the manifest names them.
SUPPORTED_OS = ["{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]


def walk_tree(tree, rva, at=0, path=()):
    """The resources of a tree at address `rva`, walked by hand: ((type, name, language), data),
    names that are strings as None."""
    named, ids = struct.unpack_from("<HH", tree, at + 12)
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", tree, at + 16 + 8 * i)
        key = path + (None if name & 0x80000000 else name,)
        if target & 0x80000000:
            yield from walk_tree(tree, rva, target & 0x7FFFFFFF, key)
        else:
            data, size = struct.unpack_from("<II", tree, target)
            yield key, tree[data - rva:data - rva + size]


PNG = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + bytes(17)


def ico(images):
    """An .ico file of the images; a 256-pixel image is 0 in the directory."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for image in images:
        size = struct.unpack_from("<i", image, 4)[0] if image[:4] == b"\x28\0\0\0" else 256
        bits = struct.unpack_from("<H", image, 14)[0] if image[:4] == b"\x28\0\0\0" else 32
        out += struct.pack("<BBBBHHII", size & 0xFF, size & 0xFF, 16 if bits == 4 else 0, 0, 1,
                           bits, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


IMAGES = [dib(32, 4, 1), dib(16, 8, 2), dib(48, 32, 3)]


def header_offset(archive):
    assert archive[-8:-4] == b"QRVA"
    return struct.unpack("<I", archive[-4:])[0]


def header_offset2(archive):
    assert archive[-8:-4] == b"QRV2"
    return struct.unpack("<Q", archive[-16:-8])[0]


def version_args(texts=TEXTS):
    args = []
    for key, value in texts.items():
        args += ["--version-info", "%s=%s" % (key, value)]
    return args


class OwnIconAndVersionTest(StubCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tmp = winelib.tmpdir("res-")
        cls.folder = cls.tmp / "src"
        cls.folder.mkdir()
        (cls.folder / "はじめに.txt").write_bytes("説明\r\n".encode("cp932") * 100)
        cls.icon = cls.tmp / "app.ico"
        cls.icon.write_bytes(ico(IMAGES))
        cls.archive = cls.tmp / "own.exe"
        r = cls.host("build", "--name", "デモ", "--folder", cls.folder, "--out", cls.archive,
                     "--icon", cls.icon, *version_args())
        assert r.returncode == 0, r.stderr.decode()
        cls.bytes = cls.archive.read_bytes()
        cls.stub = cls.bytes[:header_offset(cls.bytes)]
        cls.pe = pefile.PE(data=cls.stub)

    @staticmethod
    def host(*args):
        return subprocess.run([str(HOST), *map(str, args)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)

    def test_pefile_shows_the_given_images_and_texts(self):
        pe = self.pe
        # pefile's one heuristic that fires, on the banner's even pattern, aside.
        self.assertEqual([w for w in pe.get_warnings() if not w.startswith("Byte 0x")], [])
        lang, group = resource(pe, RT_GROUP_ICON, 101)
        self.assertEqual(lang, JAPANESE)
        self.assertEqual(struct.unpack_from("<HHH", group), (0, 1, len(IMAGES)))
        for i, image in enumerate(IMAGES):
            w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * i)
            side = struct.unpack_from("<i", image, 4)[0]
            self.assertEqual((w, h, planes, bits, size),
                             (side, side, 1, struct.unpack_from("<H", image, 14)[0], len(image)))
            lang, data = resource(pe, RT_ICON, icon_id)
            self.assertEqual((lang, data), (JAPANESE, image), i)
        icons = [r for t in pe.DIRECTORY_ENTRY_RESOURCE.entries if t.id == RT_ICON
                 for r in t.directory.entries]
        self.assertEqual(len(icons), len(IMAGES), "our own icon image is gone")
        # The banner bitmap is the extractor's, byte for byte.
        default = pefile.PE(str(STUB))
        self.assertEqual(resource(pe, RT_BITMAP, 103), resource(default, RT_BITMAP, 103))

        self.assertEqual(resource(pe, RT_VERSION, 1)[0], JAPANESE)
        tables = [st for fi in pe.FileInfo[0] if fi.Key == b"StringFileInfo"
                  for st in fi.StringTable]
        self.assertEqual([t.LangID for t in tables], [b"041104b0"])
        self.assertEqual({k.decode(): v.decode() for k, v in tables[0].entries.items()}, TEXTS)
        fixed = pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x10002, 0x30004))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x20005, 0))
        self.assertEqual((fixed.FileOS, fixed.FileType, fixed.FileFlagsMask), (0x40004, 1, 0x3F))
        translations = [v for fi in pe.FileInfo[0] if fi.Key == b"VarFileInfo"
                        for var in fi.Var for v in var.entry.values()]
        self.assertEqual(translations, ["0x0411 0x04b0"])

    def test_headers_agree_with_the_new_tail_and_the_code_is_untouched(self):
        pe, default = self.pe, pefile.PE(str(STUB))
        o = pe.OPTIONAL_HEADER
        self.assertEqual(o.CheckSum, pe.generate_checksum())
        (text,) = pe.sections
        rsrc = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2]
        self.assertEqual(rsrc.VirtualAddress, default.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress)
        self.assertEqual(rsrc.VirtualAddress + rsrc.Size, text.VirtualAddress + text.Misc_VirtualSize)
        self.assertEqual(text.SizeOfRawData % o.FileAlignment, 0)
        self.assertTrue(0 <= text.SizeOfRawData - text.Misc_VirtualSize < o.FileAlignment)
        self.assertEqual(text.PointerToRawData + text.SizeOfRawData, len(self.stub))
        self.assertEqual(o.SizeOfImage, text.VirtualAddress +
                         -(-text.Misc_VirtualSize // o.SectionAlignment) * o.SectionAlignment)
        self.assertEqual((o.SizeOfCode, o.SizeOfInitializedData), (text.SizeOfRawData,) * 2)
        self.assertGreater(len(self.stub), STUB.stat().st_size)  # a 48 x 48 32-bit image
        # Everything in front of the resource tree is the extractor's own.
        tree_at = text.PointerToRawData + rsrc.VirtualAddress - text.VirtualAddress
        original = STUB.read_bytes()
        self.assertEqual(self.stub[0x200:tree_at], original[0x200:tree_at])
        self.assertEqual(pe.DIRECTORY_ENTRY_IMPORT[0].dll, default.DIRECTORY_ENTRY_IMPORT[0].dll)
        # The same build twice gives the same bytes (no time anywhere).
        again = self.tmp / "again.exe"
        r = self.host("build", "--name", "デモ", "--folder", self.folder, "--out", again,
                      "--icon", self.icon, *version_args())
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(again.read_bytes(), self.bytes)

    def test_default_build_copies_the_stub_byte_for_byte(self):
        plain = self.tmp / "plain.exe"
        r = self.host("build", "--name", "デモ", "--folder", self.folder, "--out", plain)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        data = plain.read_bytes()
        self.assertEqual(header_offset(data), STUB.stat().st_size)
        self.assertEqual(data[:header_offset(data)], STUB.read_bytes())
        # Only a version block: our icon stays, the header's offset is the copy's length.
        versioned = self.tmp / "versioned.exe"
        r = self.host("build", "--name", "デモ", "--folder", self.folder, "--out", versioned,
                      "--version-info", "ProductName=P")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        data = versioned.read_bytes()
        pe = pefile.PE(data=data[:header_offset(data)])
        self.assertEqual(resource(pe, RT_GROUP_ICON, 101),
                         resource(pefile.PE(str(STUB)), RT_GROUP_ICON, 101))
        self.assertLess(header_offset(data), STUB.stat().st_size)  # a shorter version block

    def test_windows_reads_the_version_block_and_the_icon(self):
        placed = self.place("own-stub.exe", self.stub)
        r = self.wine.run(VERSION_INFO, self.wine.to_win(placed), timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode("utf-8").splitlines()
        self.assertEqual(lines[0], "fixed 1.2.3.4 2.5.0.0")
        self.assertEqual(lines[1:8], ["%s=%s" % kv for kv in TEXTS.items()])
        self.assertEqual(lines[8:], ["translation 0411 04b0", "icons 1 32x32 16x16"])

    def test_the_archive_runs_unpacks_and_shows_its_banner(self):
        path = self.place("own.exe", self.bytes)
        self.assertEqual(self.run_one(path, self.record_file("own")), 0)
        folder = self.folder_of("own.exe")
        self.assertEqual((folder / "はじめに.txt").read_bytes(),
                         (self.folder / "はじめに.txt").read_bytes())
        # The stub alone: its damaged-archive notice over the banner picture, 4 s.
        alone = self.place("own-alone.exe", self.stub)
        picture = banner_pixels(resource(self.pe, RT_BITMAP, 103)[1])
        shot = winelib.tmpdir() / "own-banner.png"
        proc = self.wine.start(self.wine.to_win(alone))
        try:
            def shown():
                img = winelib.Image(self.wine.screenshot(shot))
                return all(img.pixel(231 + x, 264 + y) == picture[y][x]
                           for x, y in ((1, 1), (200, 30), (300, 10), (333, 20), (100, 69)))
            seen = self.wine.wait_for(shown, timeout=30, step=0.1)
        finally:
            code = proc.wait(timeout=60)
        self.assertEqual(code, 254)
        self.assertTrue(seen, "the banner picture was never on screen")

    def test_the_windows_command_line_writes_the_same_bytes(self):
        out = self.tmp / "own-win.exe"
        r = self.wine.run(CLI, "build", "--name", "デモ", "--folder", self.wine.to_win(self.folder),
                          "--out", self.wine.to_win(out), "--icon", self.wine.to_win(self.icon),
                          *version_args(), timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
        self.assertEqual(out.read_bytes(), self.bytes)
        # A PNG image is refused there as here, naming the image; nothing is written.
        png = self.tmp / "png.ico"
        png.write_bytes(ico([dib(32, 4, 1), PNG]))
        refused = self.tmp / "refused.exe"
        r = self.wine.run(CLI, "build", "--name", "デモ", "--folder", self.wine.to_win(self.folder),
                          "--out", self.wine.to_win(refused), "--icon", self.wine.to_win(png),
                          timeout=120)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot take image 2 of the icon file: an image of the icon is "
                      "PNG-compressed", r.stderr.decode("cp932"))
        self.assertFalse(refused.exists())
        r = self.host("build", "--name", "デモ", "--folder", self.folder, "--out", refused,
                      "--icon", png)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot take image 2 of the icon file", r.stderr.decode())
        self.assertFalse(refused.exists())

    def test_the_compressed_archive_takes_them_too_with_texts_of_any_script(self):
        # The format-2 image has its resources last as the format-1 one does: its code stays
        # byte for byte, the resource tree after it is written anew.
        out = self.tmp / "own2.exe"
        common = ["--name", "デモ", "--folder", self.folder, "--icon", self.icon, "--compress=1",
                  "--stub", STUB2]
        r = self.host("build", "--out", out, *common, *version_args())
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        data = out.read_bytes()
        stub2 = STUB2.read_bytes()
        pe2 = pefile.PE(data=stub2)
        start = pe2.sections[0].PointerToRawData
        tree = pe2.get_offset_from_rva(pe2.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress)
        self.assertEqual(data[start:tree], stub2[start:tree])
        self.assertNotEqual(data[tree:header_offset2(data)], stub2[tree:])
        # Texts outside code page 932: format 2 holds them (only format 1 checks the code page).
        texts = dict(TEXTS, ProductName="Démo 😀", CompanyName="Ünïcødé GmbH")
        r = self.host("build", "--out", out, *common, *version_args(texts))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        data = out.read_bytes()
        pe = pefile.PE(data=data[:header_offset2(data)])
        tables = [st for fi in pe.FileInfo[0] if fi.Key == b"StringFileInfo"
                  for st in fi.StringTable]
        shown = {k.decode(): v.decode() for k, v in tables[0].entries.items()}
        self.assertEqual(shown["CompanyName"], "Ünïcødé GmbH")
        # pefile shows a surrogate pair unit by unit: the block's own UTF-16 is read instead.
        block = resource(pe, RT_VERSION, 1)[1]
        for value in texts.values():
            self.assertIn(value.encode("utf-16-le") + b"\0\0", block)
        for i, image in enumerate(IMAGES):
            group = resource(pe, RT_GROUP_ICON, 101)[1]
            icon_id = struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]
            self.assertEqual(resource(pe, RT_ICON, icon_id)[1], image)
        refused = self.tmp / "refused1.exe"
        r = self.host("build", "--name", "デモ", "--folder", self.folder, "--out", refused,
                      *version_args(texts))
        self.assertEqual(r.returncode, 1)
        self.assertFalse(refused.exists())
        # quorvane-cli.exe takes the same texts from its UTF-8 view and writes the same bytes.
        win = self.tmp / "own2-win.exe"
        r = self.wine.run(CLI, "build", "--out", self.wine.to_win(win), "--name", "デモ",
                          "--folder", self.wine.to_win(self.folder), "--icon",
                          self.wine.to_win(self.icon), "--compress=1", "--stub",
                          self.wine.to_win(STUB2), *version_args(texts), timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
        self.assertEqual(win.read_bytes(), data)


    def test_the_manifest_is_kept_or_asks_for_an_administrator(self):
        # Both readers: pefile, and this module's walker of the tree, the resource writer's.
        def manifest(image):
            pe = pefile.PE(data=image)
            lang, text = resource(pe, RT_MANIFEST, 1)
            self.assertEqual(lang, JAPANESE)
            tree = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2]
            start = pe.get_offset_from_rva(tree.VirtualAddress)
            walked = [data for (kind, name, _), data in
                      walk_tree(image[start:start + tree.Size], tree.VirtualAddress)
                      if (kind, name) == (RT_MANIFEST, 1)]
            self.assertEqual(walked, [text])
            return text.decode("utf-8")

        ours = manifest(STUB2.read_bytes())
        for wanted in ['level="asInvoker"', "dpiAware", *SUPPORTED_OS]:
            self.assertIn(wanted, ours)
        self.assertNotIn("requireAdministrator", ours)
        common = ["--name", "デモ", "--folder", self.folder, "--compress=1", "--stub", STUB2]
        for extra, expected in [
                (["--icon", self.icon, *version_args()], ours),
                (["--admin"], ours.replace('"asInvoker"', '"requireAdministrator"')),
                (["--admin", "--icon", self.icon], ours.replace('"asInvoker"',
                                                                '"requireAdministrator"'))]:
            out = self.tmp / "manifest.exe"
            r = self.host("build", "--out", out, *common, *extra)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            data = out.read_bytes()
            self.assertEqual(manifest(data[:header_offset2(data)]), expected, extra)
        # Format 1 has no manifest to change: refused before anything is written.
        refused = self.tmp / "admin1.exe"
        r = self.host("build", "--name", "デモ", "--folder", self.folder, "--out", refused,
                      "--admin")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"--admin needs --compress", r.stderr)
        self.assertFalse(refused.exists())

if __name__ == "__main__":
    unittest.main()
