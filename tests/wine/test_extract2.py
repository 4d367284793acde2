"""The format-2 extractor (ostrelz.exe) under Wine: trees with subfolders, empty folders and
names of any script unpack intact in every code page; damaged and hostile archives write
nothing; a file whose CRC-32 does not match is removed; a reused folder's links are replaced,
never written through; each stub refuses the other's format.

Archives are made by the host's `quorvane build --compress` (which carries ostrelz.exe); the
hostile ones are sound archives changed byte by byte here, with the CRC-32s that guard the
changed part made to match again where a row needs the check behind them to be reached.
"""

import lzma
import os
import pathlib
import random
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest
import zlib
from resource import RLIMIT_FSIZE, setrlimit

import pefile

import winelib
from test_banner import (JAPANESE, RT_BITMAP, banner_pixels, resource, seen_banner,
                         window_geometry)

RT_RCDATA = 10
from test_extract import RECORDER, STAGING, STUB, StubCase, build_archive, read_records, tree

STUB2 = winelib.win_exe("extractor/ostrelz.exe")
DRIVER = winelib.win_exe("tests/wine/driver.exe")
QUORVANE = winelib.host_exe("cli/quorvane")
CLI = winelib.win_exe("cli/quorvane-cli.exe")
MAX_PATH = 260

# A long path: with the temporary folder and "by <archive>" in front, more than MAX_PATH.
LONG = "長い/" + "d" * 120 + "/" + "e" * 120 + "/last file.txt"
TREE = {
    "日本語のファイル.txt": "表示".encode("utf-8") * 100,
    "café/résumé.txt": b"accented",
    "café/Ünïcödé ñ.txt": b"",
    "emoji 😀/🎉 party.txt": "🎉".encode("utf-8"),
    "a/b/c/deep.bin": bytes(range(256)) * 300,
    "a/random.bin": os.urandom(150000),
    "中文 한국어 Ελληνικά/кириллица.txt": b"scripts",
    LONG: b"a path longer than MAX_PATH",
    "run.exe": RECORDER.read_bytes(),
}
EMPTY_FOLDERS = ["空のフォルダ", "a/b/empty", "emoji 😀/🗂"]


def make_tree(root, files=TREE, empty=EMPTY_FOLDERS):
    for rel, data in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    for rel in empty:
        (root / rel).mkdir(parents=True, exist_ok=True)
    return root


def quorvane(*args, check=True):
    r = subprocess.run([str(QUORVANE), *map(str, args)], capture_output=True,
                       env={**os.environ, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
    if check and r.returncode != 0:
        raise AssertionError("quorvane %s: %s" % (args, r.stderr.decode(errors="replace")))
    return r


def build2(source, name="テスト 😀", command="", *extra):
    """The bytes of `quorvane build --compress` on the folder `source`."""
    out = pathlib.Path(winelib.tmpdir("qrv-build2-")) / "out.exe"
    quorvane("build", "--compress", "--name", name, "--cmd", command, "--folder", source,
             "--out", out, *extra)
    return out.read_bytes()


def raw_lzma2(data):
    """`data` as one raw LZMA2 stream, as the build compresses its directory."""
    return lzma.compress(data, format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA2, "preset": 9, "dict_size": max(len(data), 4096)}])


class Archive2:
    """A format-2 archive taken apart: image, header, directory (as stored, and unpacked in its
    columns), data, the x86 range table (with flag bit 1); put() puts it back together with its
    CRCs made to match (or kept as they were). A changed directory is written again by its
    method (directory_method: 0 stored, 1 LZMA2); an unchanged one as it stood, so that a byte
    changed in `stored` stays."""

    def __init__(self, data):
        self.header_offset = struct.unpack_from("<Q", data, len(data) - 16)[0]
        assert data[-8:-4] == b"QRV2"
        h = self.header_offset
        self.entry_count, d, q = struct.unpack_from("<III", data, h + 28)
        self.directory_method = data[h + 40]
        a, c = struct.unpack_from("<HH", data, h + 41)
        self.image = data[:h]
        self.header = bytearray(data[h:h + 45 + a + c])
        at = h + 45 + a + c
        self.stored = bytearray(data[at:at + q])
        if self.directory_method == 1:
            self.columns = bytearray(lzma.decompress(bytes(self.stored), format=lzma.FORMAT_RAW,
                                                     filters=[{"id": lzma.FILTER_LZMA2,
                                                               "dict_size": max(d, 4096)}]))
        else:
            self.columns = bytearray(self.stored)
        assert len(self.columns) == d
        self._columns_read = bytes(self.columns)
        packed = struct.unpack_from("<Q", data, h + 16)[0]
        table = len(data) - 16 - (at + q + packed) if data[h + 4] & 2 else 0
        self.data = bytearray(data[at + q:len(data) - 16 - table])
        self.x86_table = bytearray(data[len(data) - 16 - table:-16])
        self.meta_crc = struct.unpack_from("<I", data, len(data) - 4)[0]

    def entries(self):
        """(index, kind, path) of every entry."""
        n = self.entry_count
        out, at = [], 11 * n
        for i in range(n):
            length = struct.unpack_from("<H", self.columns, n + 2 * i)[0]
            out.append((i, self.columns[i], self.columns[at:at + length].decode("utf-8")))
            at += length
        return out

    def crc_offset(self, index):
        """Where entry `index`'s CRC-32 stands in the columns."""
        return len(self.columns) - 4 * self.entry_count + 4 * index

    def set_path(self, index, path):
        n = self.entry_count
        at = 11 * n + sum(struct.unpack_from("<H", self.columns, n + 2 * i)[0]
                          for i in range(index))
        old = struct.unpack_from("<H", self.columns, n + 2 * index)[0]
        new = path.encode("utf-8")
        self.columns[at:at + old] = new
        struct.pack_into("<H", self.columns, n + 2 * index, len(new))

    def put(self, data_crc=True, meta_crc=True):
        if bytes(self.columns) != self._columns_read:
            cols = bytes(self.columns)
            self.stored = bytearray(raw_lzma2(cols) if self.directory_method == 1 else cols)
        self.header[40] = self.directory_method
        struct.pack_into("<II", self.header, 32, len(self.columns), len(self.stored))
        if data_crc:
            struct.pack_into("<I", self.header, 24, zlib.crc32(self.data))
        meta = (zlib.crc32(bytes(self.header) + bytes(self.stored) + bytes(self.x86_table))
                if meta_crc else self.meta_crc)
        return (self.image + bytes(self.header) + bytes(self.stored) + bytes(self.data) +
                bytes(self.x86_table) + struct.pack("<Q", self.header_offset) + b"QRV2" +
                struct.pack("<I", meta))


class Extract2Case(StubCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.source = make_tree(pathlib.Path(winelib.tmpdir("qrv-tree2-")) / "tree")
        cls.sound = build2(cls.source, "テスト 😀", 'run.exe alpha "beta gamma"')

    def unpacked(self, folder):
        """{relative path: bytes or None for a folder} below folder."""
        out = {}
        for p in pathlib.Path(folder).rglob("*"):
            out[str(p.relative_to(folder))] = None if p.is_dir() else p.read_bytes()
        return out

    def run_with(self, path, *args, env=None, record=None):
        """Exit code of the archive run with `args`, and whether its banner was seen."""
        env = {**({"QRV_RECORD": self.wine.to_win(record)} if record else {}), **(env or {})}
        proc = self.wine.start(self.wine.to_win(path), *args, cwd=self.download, env=env)
        seen = banner_seen_while(self.wine, proc)
        self.wine.wait_for(lambda: not self.wine.windows_programs(), timeout=60)
        return proc.returncode, seen

    def expected(self):
        want = {}
        for rel, data in TREE.items():
            want[rel] = data
            parts = rel.split("/")
            for i in range(1, len(parts)):
                want["/".join(parts[:i])] = None
        for rel in EMPTY_FOLDERS:
            parts = rel.split("/")
            for i in range(1, len(parts) + 1):
                want["/".join(parts[:i])] = None
        return want


class TreeTest(Extract2Case):

    def test_the_archive_is_compressed_and_carries_the_format_2_stub(self):
        self.assertEqual(self.sound[:len(STUB2.read_bytes())], STUB2.read_bytes())
        self.assertEqual(Archive2(self.sound).header[2], 1)  # LZMA2
        self.assertEqual(Archive2(self.sound).directory_method, 1)  # its directory too
        # run.exe is x86 code: one range of the x86 filter, which the stub undoes.
        self.assertEqual(Archive2(self.sound).header[4] & 2, 2)
        self.assertEqual(len(Archive2(self.sound).x86_table), 16)

    def test_the_tree_unpacks_intact_and_the_command_runs_in_every_code_page(self):
        for i, locale in enumerate(["ja_JP.UTF-8", "en_US.UTF-8"]):
            with self.subTest(locale=locale):
                name = "tree%d.exe" % i
                path = self.place(name, self.sound)
                record = self.record_file("tree%d" % i)
                code = self.run_one(path, record, env=winelib.locale_env(locale))
                self.assertEqual(code, 0)
                folder = self.folder_of(name)
                self.assertEqual(self.unpacked(folder), self.expected())
                records = read_records(record)
                self.assertEqual(len(records), 1, records)
                win_folder = self.wine.to_win(folder)
                self.assertEqual(records[0]["exe"].lower(), (win_folder + "\\run.exe").lower())
                self.assertEqual(records[0]["cwd"].lower(), win_folder.lower())
                self.assertEqual(records[0]["args"], ["alpha", "beta gamma"])
                # The long path really is longer than the ANSI calls could reach.
                self.assertGreater(len(win_folder + "\\" + LONG), MAX_PATH)

    def test_program_code_cut_into_many_pieces_is_undone(self):
        # The code of a program is one range of the x86 filter; its stream written again as
        # stored chunks cut 1 to 4 bytes behind an opcode, so that the stub's decoded pieces end
        # inside operands: each piece is undone on its own, the operand's bytes waiting for the
        # next piece.
        program = winelib.win_exe("cli/quorvane-cli.exe").read_bytes()
        source = make_tree(pathlib.Path(winelib.tmpdir("qrv-code-")) / "t",
                           {"bin/quorvane-cli.exe": program}, [])
        a = Archive2(build2(source))
        self.assertEqual(a.header[4] & 2, 2)
        start, length = struct.unpack_from("<QQ", a.x86_table)
        filtered = lzma.decompress(bytes(a.data), format=lzma.FORMAT_RAW, filters=[
            {"id": lzma.FILTER_LZMA2, "dict_size": 64 << 20}])
        opcodes = [p for p in range(start, start + length - 5) if filtered[p] in (0xE8, 0xE9)]
        cuts = [p + 1 + k % 4 for k, p in enumerate(opcodes[::40])]
        self.assertGreater(len(cuts), 100)
        a.data = bytearray(stored_chunks(filtered, cuts))
        struct.pack_into("<Q", a.header, 16, len(a.data))
        path = self.place("code.exe", a.put())
        self.assertEqual(self.run_one(path, self.record_file("code")), 0)
        self.assertEqual((self.folder_of("code.exe") / "bin/quorvane-cli.exe").read_bytes(),
                         program)

    def test_stored_data_and_repeated_noise_unpack_too(self):
        noise = os.urandom(200000)
        rows = [  # name, files, method (0 stored, 1 LZMA2), x86 range table (flag bit 1)
            ("stored", {"x/random.bin": noise, "y.txt": b"y"}, 0, 0),  # compressing did not pay
            # the second copy an LZMA chunk of matches behind stored chunks: it pays
            ("repeats", {"x/random.bin": noise, "x/again.bin": noise, "y.txt": b"y"}, 1, 0),
            # the same with the noise as x86 code: the repeat undone by the x86 ranges
            ("code_repeats", {"x/a.dll": x86_image(noise), "x/b.dll": x86_image(noise),
                              "y.txt": b"y"}, 1, 2),
        ]
        for name, files, method, x86 in rows:
            with self.subTest(name):
                source = make_tree(pathlib.Path(winelib.tmpdir("qrv-stored-")) / "t", files, ["z"])
                archive = build2(source)
                self.assertEqual(Archive2(archive).header[2], method)
                self.assertEqual(Archive2(archive).header[4] & 2, x86)
                self.assertLess(len(archive), sum(map(len, files.values())) - 150000 * method
                                + 65536)
                path = self.place(name + ".exe", archive)
                self.assertEqual(self.run_one(path, self.record_file(name)), 0)
                folder = self.folder_of(name + ".exe")
                self.assertEqual(sorted(tree(folder)), sorted(["x", "z"] + list(files)))
                for f in files:
                    self.assertEqual((folder / f).read_bytes(), files[f])

    def test_times_and_read_only_marks_are_kept_by_the_stub_and_quorvane_cli(self):
        # Times with 100 ns in them, one before 1970; folders' times set after their files.
        times = {"a.txt": 1234567890_123456700, "ro.txt": -315619200_000000000,
                 "sub/c.txt": 1500000000_000000000, "sub/empty": 1000000000_000000000,
                 "sub": 1400000000_000000500}
        source = make_tree(pathlib.Path(winelib.tmpdir("qrv-times-")) / "t",
                           {"a.txt": b"a", "ro.txt": b"read only", "sub/c.txt": b"c",
                            "run.exe": RECORDER.read_bytes()}, ["sub/empty"])
        (source / "ro.txt").chmod(0o444)
        for rel, ns in times.items():
            os.utime(source / rel, ns=(ns, ns))
        archive = self.place("times.exe", build2(source, "times", "run.exe"))
        (source / "ro.txt").chmod(0o644)
        c = self.wine.drive_c
        rows = [("ostrelz.exe", c / "kept", lambda: self.run_with(
                    archive, "/S", "/X", "/D=C:\\kept")[0]),
                ("quorvane-cli.exe extract", c / "kept cli", lambda: self.wine.run(
                    CLI, "extract", self.wine.to_win(archive), "C:\\kept cli").returncode)]
        for row, folder, run in rows:
            with self.subTest(row=row):
                self.assertEqual(run(), 0)
                for rel, ns in times.items():
                    self.assertEqual(os.stat(folder / rel).st_mtime_ns, ns, rel)
                modes = {rel: os.stat(folder / rel).st_mode & 0o222 for rel in times}
                self.assertEqual(modes["ro.txt"], 0)
                self.assertEqual([rel for rel, m in modes.items() if m == 0], ["ro.txt"])
                self.assertEqual((folder / "ro.txt").read_bytes(), b"read only")


def x86_image(code):
    """A PE image of machine x86 whose one code section at 0x200 holds `code`."""
    head = bytearray(0x200)
    head[0:2], head[0x3C] = b"MZ", 0x40
    struct.pack_into("<4sHH", head, 0x40, b"PE\0\0", 0x14C, 1)  # no optional header
    struct.pack_into("<II12xI", head, 0x58 + 16, len(code), 0x200, 0x60000020)
    return bytes(head) + code


def stored_chunks(data, cuts):
    """`data` as a raw LZMA2 stream of stored chunks that end at each of `cuts` (in order) and
    hold at most 64 KiB each."""
    out, at = bytearray(), 0
    for end in [*cuts, len(data)]:
        while at < end:
            n = min(end - at, 1 << 16)
            out += bytes([1 if at == 0 else 2]) + struct.pack(">H", n - 1) + data[at:at + n]
            at += n
    return bytes(out + b"\0")


def _hostile_rows(sound):
    """(row, archive, the code, the paths below the folder that may exist afterwards)."""
    rows = []
    a = Archive2(sound)
    a.data[len(a.data) // 2] ^= 0x40
    rows.append(("a flipped byte in the data", a.put(data_crc=False), 254, None))
    rows.append(("truncated", sound[:-1000], 254, None))
    rows.append(("cut inside the trailer", sound[:-5], 254, None))
    a = Archive2(sound)
    a.stored[5] ^= 1
    rows.append(("a flipped byte in the directory", a.put(meta_crc=False), 254, None))
    # The LZMA2 directory damaged behind a matching CRC: its decoding or the check refuses it.
    for at in [0, 7, len(a.stored) // 2, len(a.stored) - 1]:
        a = Archive2(sound)
        a.stored[at] ^= 0x55
        rows.append(("the LZMA2 directory damaged at %d" % at, a.put(), 254, None))
    a = Archive2(sound)
    a.stored += b"\0"
    rows.append(("a byte behind the LZMA2 directory's end marker", a.put(), 254, None))
    # The data stream held to the same rule: it ends exactly at its packed size.
    a = Archive2(sound)
    a.data += bytes(960)
    struct.pack_into("<Q", a.header, 16, len(a.data))
    rows.append(("960 bytes behind the data's end marker", a.put(), 254, None))
    a = Archive2(sound)
    a.header[45] ^= 0x20
    rows.append(("a flipped byte in the name", a.put(meta_crc=False), 254, None))
    # The x86 range table: past the stream, overlapping, cut short, left without its flag.
    total = struct.unpack_from("<Q", a.header, 8)[0]
    for row, table in [("an x86 range past the stream", struct.pack("<QQ", total - 4, 5)),
                       ("x86 ranges overlapping", struct.pack("<QQQQ", 0, 10, 9, 5)),
                       ("an x86 table cut short", bytes(15))]:
        a = Archive2(sound)
        a.x86_table = bytearray(table)
        rows.append((row, a.put(), 254, None))
    a = Archive2(sound)
    a.header[4] &= ~2
    rows.append(("an x86 table without its flag", a.put(), 254, None))
    for path in ["café/CON.txt", "../escape.txt", "a/b/c/deep.bin.", "café/x:y", "C:/abs.txt",
                 "a//double", "a/./dot"]:
        a = Archive2(sound)
        index = [p for _, _, p in a.entries()].index("a/b/c/deep.bin")
        a.set_path(index, path)
        rows.append(("unsafe path " + path, a.put(), 254, None))
    # Two paths that Windows takes for one; a file where a folder is listed; a parent named
    # otherwise than the folder listed (Windows would take one for the other).
    for old, new in [("café/Ünïcödé ñ.txt", "CAFÉ/RÉSUMÉ.TXT"), ("a/random.bin", "a/B"),
                     ("a/random.bin", "A/random.bin")]:
        a = Archive2(sound)
        a.set_path([p for _, _, p in a.entries()].index(old), new)
        rows.append(("%s renamed %s" % (old, new), a.put(), 254, None))
    # The stream damaged behind a matching outer CRC: what a hostile author could send. The
    # file being written when the damage shows is removed; nothing is started.
    a = Archive2(sound)
    a.data[len(a.data) - 40] ^= 0xFF
    rows.append(("a damaged stream under a matching CRC", a.put(), (254, 246), "partial"))
    # One file's CRC-32 wrong in the directory: that file goes, the run stops with -10.
    a = Archive2(sound)
    index = [p for _, _, p in a.entries()].index("a/b/c/deep.bin")
    a.columns[a.crc_offset(index)] ^= 1
    rows.append(("one file's CRC", a.put(), 246, "a/b/c/deep.bin"))
    # The same in a directory written stored: the stub reads that method too.
    a = Archive2(sound)
    a.directory_method = 0
    a.columns[a.crc_offset(index)] ^= 1
    rows.append(("one file's CRC, the directory stored", a.put(), 246, "a/b/c/deep.bin"))
    return rows


class Hostile2Test(Extract2Case):

    def test_damaged_and_hostile_archives_write_nothing_and_start_nothing(self):
        rows = _hostile_rows(self.sound)
        paths = [self.place("hostile2-%02d.exe" % i, r[1]) for i, r in enumerate(rows)]
        record = self.record_file("hostile2")
        codes = self.run_all(paths, record)
        for (row, _, want, partial), path, code in zip(rows, paths, codes):
            with self.subTest(row=row):
                folder = self.folder_of(path.name)
                if partial is None:
                    self.assertEqual(code, want)
                    self.assertFalse(folder.exists(), tree(self.wine.temp_dir))
                    continue
                self.assertIn(code, want if isinstance(want, tuple) else (want,))
                got = self.unpacked(folder)
                # Whatever was written is whole and right; the file that failed is gone.
                expected = self.expected()
                for rel, data in got.items():
                    self.assertIn(rel, expected)
                    self.assertEqual(data, expected[rel], rel)
                if partial != "partial":
                    self.assertNotIn(partial, got)
                self.assertLess(len(got), len(expected))
                self.assertEqual([p for p in self.wine.temp_dir.iterdir()
                                  if p.name.startswith("~qrv")], [])
        self.assertEqual(read_records(record), [])


class ReusedFolder2Test(Extract2Case):
    """A folder of /D= that an earlier run filled (the default folder is never reused)."""

    def test_links_in_a_reused_folder_are_replaced_never_written_through(self):
        source = make_tree(pathlib.Path(winelib.tmpdir("qrv-reuse-")) / "t",
                           {"sub/sym.txt": b"archived sym", "sub/a.txt": b"archived a",
                            "top.txt": b"archived top"}, [])
        path = self.place("reuse.exe", build2(source))
        self.assertEqual(self.run_with(path, "/D=C:\\reuse")[0], 0)
        folder = self.wine.drive_c / "reuse"
        users = self.wine.temp_dir.parent
        target = users / "user-file.txt"
        target.write_bytes(b"the user's own file")
        (folder / "sub/sym.txt").unlink()
        (folder / "sub/sym.txt").symlink_to(target)
        (folder / "top.txt").unlink()
        (folder / "top.txt").symlink_to(users / "created-by-link.txt")
        (folder / "sub/mine.txt").write_bytes(b"kept")
        self.assertEqual(self.run_with(path, "/D=C:\\reuse")[0], 0)
        for rel in ["sub/sym.txt", "sub/a.txt", "top.txt"]:
            with self.subTest(rel=rel):
                self.assertFalse((folder / rel).is_symlink())
                self.assertEqual((folder / rel).read_bytes(), (source / rel).read_bytes())
        self.assertEqual(target.read_bytes(), b"the user's own file")
        self.assertFalse((users / "created-by-link.txt").exists())
        self.assertEqual((folder / "sub/mine.txt").read_bytes(), b"kept")

    def test_a_folder_link_in_a_reused_folder_is_never_entered(self):
        source = make_tree(pathlib.Path(winelib.tmpdir("qrv-reuse-dir-")) / "t",
                           {"sub/inside.txt": b"archived"}, [])
        path = self.place("reuse-dir.exe", build2(source))
        self.assertEqual(self.run_with(path, "/D=C:\\reuse-dir")[0], 0)
        folder = self.wine.drive_c / "reuse-dir"
        elsewhere = self.wine.drive_c / "elsewhere"
        elsewhere.mkdir()
        for p in (folder / "sub").iterdir():
            p.unlink()
        (folder / "sub").rmdir()
        (folder / "sub").symlink_to(elsewhere, target_is_directory=True)
        code, _ = self.run_with(path, "/D=C:\\reuse-dir")
        self.assertEqual(code, 243)  # -13: a folder to unpack into is a link
        self.assertEqual(list(elsewhere.iterdir()), [])


class DefaultFolder2Test(Extract2Case):
    """The default folder is always one the run makes: where "by <name>" is taken (by an earlier
    run, or by anyone sharing the temporary folder), the run makes "by <name> (2)", and on."""

    def test_a_taken_name_gets_a_number_and_what_has_it_stays_as_it_was(self):
        source = make_tree(pathlib.Path(winelib.tmpdir("qrv-default-")) / "t",
                           {"run.exe": RECORDER.read_bytes(), "sub/a.txt": b"a"}, [])
        archive = build2(source, "default", "run.exe")
        temp = self.wine.temp_dir
        planted = {"planted.dll": b"not the archive's", "sub": None, "sub/a.txt": b"theirs"}
        rows = [
            # (row, archive name, what has the names before, runs, the folder of the last run)
            ("a second run", "twice.exe", {}, 2, "by twice.exe (2)"),
            ("an earlier folder with a DLL in it", "planted.exe", {"by planted.exe": planted},
             1, "by planted.exe (2)"),
            ("a file of that name", "file.exe", {"by file.exe": b"a file"}, 1, "by file.exe (2)"),
            ("two numbers taken", "many.exe",
             {"by many.exe": {}, "by many.exe (2)": {}, "by many.exe (3)": b""}, 1,
             "by many.exe (4)"),
        ]
        for row, name, before, runs, last in rows:
            with self.subTest(row=row):
                for folder, content in before.items():
                    if isinstance(content, bytes):
                        (temp / folder).write_bytes(content)
                        continue
                    (temp / folder).mkdir()
                    for rel, data in content.items():
                        if data is None:
                            (temp / folder / rel).mkdir()
                        else:
                            (temp / folder / rel).write_bytes(data)
                path = self.place(name, archive)
                record = self.record_file(name)
                for _ in range(runs):
                    self.assertEqual(self.run_with(path, record=record)[0], 0)
                self.assertEqual(self.unpacked(temp / last), self.unpacked(source))
                records = read_records(record)
                self.assertEqual(len(records), runs)
                self.assertEqual(records[-1]["cwd"].lower(), self.wine.to_win(temp / last).lower())
                for folder, content in before.items():
                    self.assertEqual((temp / folder).read_bytes() if isinstance(content, bytes)
                                     else self.unpacked(temp / folder), content)


class OneFileOnce2Test(StubCase):
    """An entry that lands on a file or folder the run made, under another name Windows takes
    for it (an 8.3 name), is damage: the run stops there and writes nothing of that entry."""

    def test_an_entry_on_another_name_of_what_the_run_made_is_damage(self):
        file8 = self.short_name("longfilename.txt")
        folder8 = self.short_name("longfoldername", folder=True)
        rows = [
            # (row, files, empty folders, the paths in the archive's order or None for the
            # build's, what stands in the folder afterwards (None: a folder))
            ("a file, then a file at its 8.3 name",
             {"longfilename.txt": b"first", file8: b"second"}, [],
             ["longfilename.txt", file8], {"longfilename.txt": None}),
            ("a folder, then a folder at its 8.3 name",
             {"longfoldername/x.txt": b"x", folder8 + "/y.txt": b"y"}, [],
             ["longfoldername", folder8, "longfoldername/x.txt", folder8 + "/y.txt"],
             {"longfoldername": None}),
            ("a folder, then a file at its 8.3 name", {folder8: b"file"}, ["longfoldername"],
             None, {"longfoldername": None}),
        ]
        paths, wants = [], []
        for i, (row, files, empty, order, after) in enumerate(rows):
            source = make_tree(pathlib.Path(winelib.tmpdir("qrv-once-")) / "t", files, empty)
            a = Archive2(build2(source))
            built = [p for _, _, p in a.entries()]
            for index, path in enumerate(order or built):
                a.set_path(index, path)
            # Each entry keeps its kind and bytes where the build put it, under its new path.
            wants.append({rel: files.get(built[(order or built).index(rel)]) for rel in after})
            paths.append(self.place("once%d.exe" % i, a.put()))
        codes = self.run_all(paths, self.record_file("once"))
        for (row, *_), path, want, code in zip(rows, paths, wants, codes):
            with self.subTest(row=row):
                self.assertEqual(code, 254)
                folder = self.folder_of(path.name)
                self.assertEqual(tree(folder), sorted(want))
                for rel, data in want.items():
                    if data is not None:
                        self.assertEqual((folder / rel).read_bytes(), data)


class Killed2Test(Extract2Case):
    """A run killed while it writes a large file: no entry's path holds a file cut short, and
    the next run into the folder clears what it left."""

    def test_a_killed_run_leaves_no_cut_file_under_a_real_name(self):
        big = bytes(256 << 20)
        files = {"small.txt": b"small", "sub/big.bin": big, "sub/after.txt": b"after"}
        source = make_tree(pathlib.Path(winelib.tmpdir("qrv-killed2-")) / "t", files, [])
        path = self.place("killed2.exe", build2(source))
        # One folder for both runs: a default folder is never used twice in format 2.
        folder = self.wine.temp_dir / "killed2 target"
        target = "/D=" + self.wine.to_win(folder)
        seen = self.kill_while_writing([self.wine.to_win(path), "/S", target], folder, len(big))
        self.assertRegex(seen, STAGING)
        entries = {**files, "sub": None}
        self.assert_whole_or_staged(folder, entries)
        self.check_leftovers_go(lambda: self.run_with(path, "/S", target)[0], folder, entries)


class Room2Test(Extract2Case):
    """The files must fit the free space of the target's volume, asked of its nearest folder
    that exists: a 1 MiB volume as T:."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.volume = cls.small_drive("t", 1 << 20)

    def test_a_run_that_cannot_fit_writes_nothing(self):
        work = pathlib.Path(winelib.tmpdir("qrv-room2-"))
        big = self.place("room-big.exe", build2(make_tree(
            work / "big", {"a.txt": b"a", "sub/big.bin": bytes(2 << 20)}, ["empty"])))
        fits = self.place("room-fits.exe", build2(make_tree(
            work / "fits", {"a.txt": b"a", "sub/fits.bin": bytes(512 << 10)}, ["empty"])))
        rows = [
            # (row, archive, switches, temporary folder, exit code, the folder it unpacks into)
            ("/D= below folders that do not exist", big, ["/D=T:\\new\\deeper"], None, 241,
             None),
            ("the temporary folder", big, [], "T:\\", 241, None),
            ("/D= where it fits", fits, ["/D=T:\\fits"], None, 0, "fits"),
        ]
        for row, path, switches, temp, want, unpacked in rows:
            with self.subTest(row=row):
                if temp:
                    self.set_temp(temp)
                code, _ = self.run_with(path, "/S", *switches)
                self.assertEqual(code, want)
                if unpacked is None:
                    self.assertEqual(tree(self.volume), [])
                else:
                    self.assertEqual(tree(self.volume / unpacked),
                                     ["a.txt", "empty", "sub", "sub/fits.bin"])
                    shutil.rmtree(self.volume / unpacked)


class CrossFormatTest(StubCase):

    def test_each_stub_refuses_the_other_format(self):
        source = make_tree(pathlib.Path(winelib.tmpdir("qrv-cross-")) / "t", {"a.txt": b"a"}, [])
        # The build refuses our format-1 stub for format 2 by its mark: the stub without the
        # mark (the loader never reads those bytes) is taken as anyone else's would be.
        unmarked = bytearray(STUB.read_bytes())
        unmarked[0x28:0x30] = bytes(8)
        stub = source.parent / "unmarked.exe"
        stub.write_bytes(unmarked)
        rows = [("format 2 behind the format-1 stub", build2(source, "x", "", "--stub", stub)),
                ("format 1 behind the format-2 stub",
                 build_archive([("a.txt", b"a")], stub=STUB2.read_bytes()))]
        paths = [self.place("cross%d.exe" % i, archive) for i, (_, archive) in enumerate(rows)]
        codes = self.run_all(paths, self.record_file("cross"))
        for (row, _), path, code in zip(rows, paths, codes):
            with self.subTest(row=row):
                self.assertEqual(code, 254)
                self.assertFalse(self.folder_of(path.name).exists())


def banner_seen_while(wine, proc):
    """Waits for the process; whether a banner window was seen meanwhile."""
    seen = False
    while proc.poll() is None:
        seen = seen or bool(subprocess.run(["xdotool", "search", "--name", "^OSTREL$"],
                                           env=wine.env, stdout=subprocess.PIPE).stdout.split())
    return seen


class Switches2Test(Extract2Case):
    """The switches of a format-2 archive's run."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.small = make_tree(pathlib.Path(winelib.tmpdir("qrv-small2-")) / "t",
                              {"run.exe": RECORDER.read_bytes(), "sub/a.txt": b"a"}, ["empty"])

    def test_arguments_after_the_switches_go_to_the_command(self):
        path = self.place("args.exe", build2(self.small, "args", 'run.exe alpha "beta gamma"'))
        rows = [([], ["alpha", "beta gamma"]),
                (["--", "one", "two three", "/S"], ["alpha", "beta gamma", "one", "two three", "/S"]),
                (["/S", "plain", "/D=x"], ["alpha", "beta gamma", "plain", "/D=x"]),
                (["/s", "--"], ["alpha", "beta gamma"])]
        for i, (args, want) in enumerate(rows):
            with self.subTest(args=args):
                record = self.record_file("args%d" % i)
                code, _ = self.run_with(path, *args, record=record)
                self.assertEqual(code, 0)
                records = read_records(record)
                self.assertEqual([r["args"] for r in records], [want])
                self.assertFalse((self.download / "x").exists())

    def test_silent_shows_nothing_and_tells_the_outcome_by_the_exit_code(self):
        sound = self.place("silent.exe", build2(self.small, "silent"))
        damaged = self.place("silent-damaged.exe", sound.read_bytes()[:-3])
        rows = [("sound", sound, ["/S"], 0, False), ("damaged", damaged, ["/S"], 254, False),
                ("sound, shown", sound, [], 0, True), ("unknown switch, silent", sound,
                                                       ["/S", "/Q"], 245, False)]
        for row, path, args, want, shown in rows:
            with self.subTest(row=row):
                code, seen = self.run_with(path, *args)
                self.assertEqual((code, seen), (want, shown))
        self.assertTrue(self.folder_of("silent.exe").is_dir())
        self.assertFalse(self.folder_of("silent-damaged.exe").exists())

    def test_an_unknown_switch_is_a_notice_and_unpacks_nothing(self):
        path = self.place("unknown.exe", build2(self.small, "unknown", "run.exe"))
        record = self.record_file("unknown")
        for args in (["/Q"], ["/D"], ["/D="], ["/Sx"], ["/Xs"], ["/S", "/wait"]):
            with self.subTest(args=args):
                code, seen = self.run_with(path, *args, record=record)
                self.assertEqual(code, 245)  # -11
                self.assertEqual(seen, "/S" not in args)
        self.assertFalse(self.folder_of("unknown.exe").exists())
        self.assertEqual(read_records(record), [])

    def test_a_target_folder_chosen_at_run_time(self):
        path = self.place("target.exe", build2(self.small, "target", "run.exe"))
        self.existing = self.wine.drive_c / "existing"
        self.existing.mkdir()
        # Under Wine every mount point and every linked folder is a reparse point: the user's
        # path above the target may hold them.
        real = self.wine.drive_c / "real"
        (real / "there").mkdir(parents=True)
        (self.wine.drive_c / "linked").symlink_to(real, target_is_directory=True)
        mounted = pathlib.Path(tempfile.mkdtemp(prefix="qrv-target-", dir="/dev/shm"))
        self.addCleanup(shutil.rmtree, mounted, True)
        self.assertTrue(os.path.ismount("/dev/shm"))
        rows = [("an absolute path with blanks, made with its parents",
                 "C:\\out dir\\ネスト\\x", self.wine.drive_c / "out dir" / "ネスト" / "x"),
                ("relative to the current directory", "rel\\y", self.download / "rel" / "y"),
                ("a folder that exists, with a final separator", "C:\\existing\\",
                 self.existing),
                ("below a linked folder", "C:\\linked\\new", real / "new"),
                ("below a linked folder, one that exists", "C:\\linked\\there", real / "there"),
                ("below a mount point", self.wine.to_win(mounted / "x"), mounted / "x")]
        for i, (row, given, folder) in enumerate(rows):
            with self.subTest(row=row):
                record = self.record_file("target%d" % i)
                code, _ = self.run_with(path, "/S", "/D=" + given, record=record)
                self.assertEqual(code, 0)
                self.assertEqual((folder / "sub" / "a.txt").read_bytes(), b"a")
                self.assertTrue((folder / "empty").is_dir())
                records = read_records(record)
                self.assertEqual(len(records), 1, records)
                self.assertEqual(os.path.realpath(self.wine.to_unix(records[0]["cwd"])).lower(),
                                 os.path.realpath(folder).lower())
        self.assertFalse(self.folder_of("target.exe").exists())

        # The archive's own folder as the target: the files come out, but its program is never
        # started from there (the planting rule holds for every target).
        record = self.record_file("target-own")
        code, _ = self.run_with(path, "/S", "/D=C:\\dl", record=record)
        self.assertEqual(code, 248)  # -8
        self.assertEqual((self.download / "sub" / "a.txt").read_bytes(), b"a")
        self.assertEqual(read_records(record), [])

    def test_a_target_that_is_a_link_or_no_name_windows_makes_is_refused(self):
        path = self.place("refused.exe", build2(self.small, "refused", "run.exe"))
        elsewhere = self.wine.drive_c / "elsewhere"
        elsewhere.mkdir()
        (self.wine.drive_c / "link").symlink_to(elsewhere, target_is_directory=True)
        record = self.record_file("refused")
        rows = [("a linked folder", "C:\\link", 243),  # -13
                ("a device with an extension", "C:\\x\\nul.txt", 242),  # -14
                ("a device alone", "NUL", 242),
                ("a device on the way", "C:\\x\\COM1\\sub", 242),
                ("a stream", "C:\\x\\b:stream", 242),
                ("a final dot", "C:\\x\\dot.", 242)]
        for row, given, want in rows:
            with self.subTest(row=row):
                code, _ = self.run_with(path, "/S", "/D=" + given, record=record)
                self.assertEqual(code, want)
        self.assertEqual(list(elsewhere.iterdir()), [])
        self.assertFalse((self.wine.drive_c / "x").exists())
        self.assertFalse((self.download / "NUL").exists())
        self.assertFalse(self.folder_of("refused.exe").exists())
        self.assertEqual(read_records(record), [])

    def test_a_quoted_target_ends_at_its_closing_quote(self):
        # /D="C:\q q\" after: the quotes group the folder, the backslash before the closing
        # quote is the folder's own (not an escaped quote, as CommandLineToArgvW reads it), and
        # "after" is the command's argument.
        path = self.place("quoted.exe", build2(self.small, "quoted", "run.exe"))
        record = self.record_file("quoted")
        line = '"%s" /S /D="C:\\q q\\" after' % self.wine.to_win(path)
        r = self.wine.run(DRIVER, "run-line", line.encode("cp932").hex(),
                          env={"QRV_RECORD": self.wine.to_win(record)}, cwd=self.download)
        self.assertEqual(r.stdout.decode().split(), ["code=0"], r)
        self.wine.wait_for(lambda: not self.wine.windows_programs(), timeout=60)
        self.assertEqual((self.wine.drive_c / "q q" / "sub" / "a.txt").read_bytes(), b"a")
        self.assertEqual([rec["args"] for rec in read_records(record)], [["after"]])

    def test_the_switches_in_a_message_box(self):
        path = self.place("help.exe", build2(self.small, "help", "run.exe"))
        for locale, says in [("ja_JP.UTF-8", "表示なしで展開"), ("en_US.UTF-8", "unpack silently")]:
            with self.subTest(locale=locale):
                proc = self.wine.start(self.wine.to_win(path), "/?", "/X", cwd=self.download,
                                       env=winelib.locale_env(locale))
                try:
                    # The box is captioned with the archive's name; OK closes it.
                    r = self.wine.run(DRIVER, "dialog", "help.exe".encode().hex(), "20000", "ok")
                finally:
                    code = proc.wait(timeout=60)
                self.assertEqual(r.returncode, 0, r)
                fields = dict(f.split("=", 1) for f in r.stdout.decode().split())
                text = bytes.fromhex(fields["text"]).decode("cp932")
                for switch in ["/S", "/D=", "/X", "--", "/?", says]:
                    self.assertIn(switch, text)
                self.assertEqual(code, 0)
        self.assertFalse(self.folder_of("help.exe").exists())


def limited():
    """In the child before it starts: no file past 1 MiB, the limit's signal ignored (the write
    fails instead)."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    setrlimit(RLIMIT_FSIZE, (1 << 20, 1 << 20))


class Wait2Test(Extract2Case):
    """build --compress --wait: the run waits for its command, returns its exit code and removes
    what it made, never what it did not. A run that would replace a file stops before it writes
    anything; a run that fails once it has written removes what it made too; with Shift held the
    file browser shows the folder, and nothing goes."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The large text file comes last in directory order: a write that fails there fails
        # after every other file was written.
        text = bytes(random.Random(1).choices(b"abcdefgh ijkl\n", k=3 << 20))
        cls.waiting = make_tree(pathlib.Path(winelib.tmpdir("qrv-wait-")) / "t",
                                {"run.exe": RECORDER.read_bytes(), "a.txt": b"a",
                                 "sub/b.txt": b"b", "sub/deep/c.txt": b"c",
                                 "kept/replaced.txt": b"ours", "docs/readme.txt": b"r",
                                 "zz large.txt": text}, ["empty", "sub/deep/empty"])

    def waiting_archive(self, command, source=None):
        out = pathlib.Path(winelib.tmpdir("qrv-wait-out-")) / "w.exe"
        quorvane("build", "--compress", "--wait", "--name", "wait", "--cmd", command,
                 "--folder", source or self.waiting, "--out", out)
        return out.read_bytes()

    def run_row(self, path, args, env, how):
        """The archive's exit code, run as the row says: "plain", "limited" (limited()) or
        "shift" (Shift held)."""
        if how == "shift":
            self.wine.xdotool("keydown", "shift")
        try:
            proc = subprocess.Popen(["wine", self.wine.to_win(path), *args], cwd=self.download,
                                    env={**self.wine.env, **env},
                                    preexec_fn=limited if how == "limited" else None,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            return proc.wait(timeout=120)
        finally:
            if how == "shift":
                self.wine.xdotool("keyup", "shift")

    def close_browser(self):
        """Waits for the file browser on a folder, then ends it; True when it was there."""
        def browsers():
            return [pid for pid, c in self.wine.processes()
                    if "explorer" in c.lower() and "/desktop" not in c.lower()]
        found = self.wine.wait_for(browsers, timeout=60)
        for pid in found:
            os.kill(pid, signal.SIGKILL)
        return bool(found)

    def test_what_a_waiting_run_leaves(self):
        sound = self.waiting_archive("run.exe")
        self.assertEqual(Archive2(sound).entries()[-1][2], "zz large.txt")
        crc = Archive2(sound)
        crc.columns[crc.crc_offset(crc.entry_count - 1)] ^= 1
        crc = crc.put()
        missing = self.waiting_archive("missing.exe")
        # The short name Wine gives longfilename.txt (Windows with 8.3 names: LONGFI~1.TXT).
        alias = self.waiting_archive("run.exe", make_tree(
            pathlib.Path(winelib.tmpdir("qrv-wait-alias-")) / "t",
            {"run.exe": RECORDER.read_bytes(), "LONG~LMQ.TXT": b"the archive's"}, []))
        user = {"longfilename.txt": b"the user's"}
        read_only = make_tree(pathlib.Path(winelib.tmpdir("qrv-wait-ro-")) / "t",
                              {"run.exe": RECORDER.read_bytes(), "ro/marked.txt": b"r"}, [])
        (read_only / "ro/marked.txt").chmod(0o444)
        marked = self.waiting_archive("run.exe", read_only)
        (read_only / "ro/marked.txt").chmod(0o644)
        whole = self.unpacked(self.waiting)
        c = self.wine.drive_c
        mine = {"kept": None, "mine.txt": b"the user's"}
        theirs = {"a.txt": b"the user's a", "keep.txt": b"the user's keep"}
        docs = {"Docs": None, "Docs/README.TXT": b"the user's read me"}
        own = "the command's own".encode()

        def default(tree):  # a tree in the default folder of the row's archive
            return lambda name: {"by " + name: None,
                                 **{"by %s/%s" % (name, rel): data for rel, data in tree.items()}}
        rows = [
            # (row, archive, /D= (None: the default folder), its root, what the root holds
            # before, arguments, environment, how it runs, exit code, what the root holds after,
            # commands started)
            ("the command's code, and all it made goes", sound, None, None, {}, ["--", "x"],
             {"QRV_LIST": "1", "QRV_EXIT": "7"}, "plain", 7, {}, 1),
            ("the default name taken: a folder of its own beside it, which goes", sound, None,
             None, default({"planted.dll": b"not ours"}), [], {}, "plain", 0,
             default({"planted.dll": b"not ours"}), 1),
            ("what the command wrote or replaced stays, with its folder", sound, None, None, {},
             [], {"QRV_WRITE": "made by the command.txt", "QRV_REPLACE": "a.txt"}, "plain", 0,
             default({"a.txt": own, "made by the command.txt": own}), 1),
            ("into a target: the folders it made go", sound, "C:\\there\\new\\deeper",
             c / "there", {}, [], {}, "plain", 0, {}, 1),
            ("into a user's folder: what was there stays", sound, "C:\\mine", c / "mine",
             mine, [], {}, "plain", 0, mine, 1),
            ("a name it would write is there: nothing is written", sound, "C:\\userdir",
             c / "userdir", theirs, [], {}, "plain", 244, theirs, 0),
            ("a name it would write is there in another case", sound, "C:\\userdocs",
             c / "userdocs", docs, [], {}, "plain", 244, docs, 0),
            ("a name it would write is another file's short name", alias, "C:\\short",
             c / "short", user, [], {}, "plain", 244, user, 0),
            ("a file's CRC is wrong: all it made goes", crc, None, None, {}, [], {}, "plain",
             246, {}, 0),
            ("the same into a target: the folders it made go too", crc, "C:\\failed\\new",
             c / "failed", {}, [], {}, "plain", 246, {}, 0),
            ("a write fails on the last file: all it made goes", sound, None, None, {}, [], {},
             "limited", 250, {}, 0),
            ("the command cannot start: all it made goes", missing, None, None, {}, [], {},
             "plain", 248, {}, 0),
            ("Shift held: the folder is shown and stays", sound, None, None, {}, [], {}, "shift",
             0, default(whole), 0),
            ("a read-only file goes with the rest", marked, None, None, {}, [], {}, "plain", 0,
             {}, 1),
            ("/X: nothing is started or waited for, and all stays", sound, None, None, {},
             ["/X"], {}, "plain", 0, default(whole), 0),
            ("/X into a target, over a name that is there: all stays", sound, "C:\\xonly",
             c / "xonly", {"a.txt": b"the user's a"}, ["/X"], {}, "plain", 0, whole, 0),
        ]
        temp = self.wine.temp_dir
        for n, (row, archive, target, root, before, args, env, how, want, after, started) in \
                enumerate(rows):
            with self.subTest(row=row):
                name = "w%02d.exe" % n
                root = root or temp
                root.mkdir(exist_ok=True)
                before, after = (x(name) if callable(x) else x for x in (before, after))
                for rel, data in before.items():
                    if data is None:
                        (root / rel).mkdir()
                    else:
                        (root / rel).write_bytes(data)
                path = self.place(name, archive)
                record = self.record_file("wait%02d" % n)
                args = (["/D=" + target] if target else []) + args
                code = self.run_row(path, args, {"QRV_RECORD": self.wine.to_win(record), **env},
                                    how)
                self.assertEqual(code, want)
                if how == "shift":
                    self.assertTrue(self.close_browser())
                self.wine.wait_for(lambda: not self.wine.windows_programs(), timeout=60)
                left = self.unpacked(root)
                if root == temp:  # this archive's folders alone
                    left = {rel: data for rel, data in left.items()
                            if rel.split("/")[0].startswith("by " + name)}
                self.assertEqual(left, after)
                records = read_records(record)
                self.assertEqual(len(records), started, records)
                if n == 0:  # the command ran while everything was there
                    self.assertEqual(sorted(records[0]["files"]),
                                     ["a.txt", "run.exe", "zz large.txt"])
                    self.assertEqual(records[0]["args"], ["x"])
                if n == 1:  # from a folder of its own
                    self.assertEqual(records[0]["cwd"].lower(),
                                     self.wine.to_win(temp / "by w01.exe (2)").lower())
                self.assertEqual([p for p in root.rglob("~qrv*")], [])


class Banner2Test(StubCase):

    def test_the_picture_and_a_notice_in_the_users_interface_language(self):
        # The same picture as the format-1 stub's, pixel for pixel around the text; the notice
        # of a file that is no archive in Japanese or in English, by the interface language.
        picture = banner_pixels(resource(pefile.PE(str(STUB)), RT_BITMAP, 103)[1])
        texts = {}
        for locale in ["ja_JP.UTF-8", "en_US.UTF-8"]:
            with self.subTest(locale=locale):
                alone = self.place("alone-%s.exe" % locale[:2], STUB2.read_bytes())
                code, found, geometry = seen_banner(self.wine, alone, picture,
                                                    env=winelib.locale_env(locale))
                self.assertEqual(code, 254)
                self.assertTrue(found, "the banner was never seen drawn with its text")
                img, left, top, text = found
                self.assertEqual(geometry, (left, top, 337, 72))
                self.assertTrue(all(20 <= x < 332 and 38 <= y < 67 for x, y in text), text[:20])
                texts[locale] = set(text)
        # Each of the two is a text of its own.
        ja, en = texts["ja_JP.UTF-8"], texts["en_US.UTF-8"]
        self.assertGreater(len(ja ^ en), len(ja) // 2)


class EnglishBanner2Test(StubCase):
    """The banner on an English system: a prefix made under en_US, whose System font (the
    surface's own) is of code page 1252 and has no Japanese glyph."""

    LOCALE = "en_US.UTF-8"

    def test_names_of_other_scripts_are_drawn_in_a_font_that_holds_them(self):
        # Drawn in the surface's own font the Japanese names would be five boxes each, the
        # same picture as a name of characters no font has: the name is drawn in a font that
        # has them, so the same characters in another order give another picture. The
        # accented name, in the font of its own code page, likewise.
        picture = banner_pixels(resource(pefile.PE(str(STUB)), RT_BITMAP, 103)[1])
        src = winelib.tmpdir("qrv-names-")
        (src / "a.txt").write_bytes(b"a")
        seen = {}
        for name in ["マイアプリ", "プリアイマ", "Çàéèô", "ôèéàÇ", "\ue000" * 5]:
            path = self.place("names-%d.exe" % len(seen), build2(src, name))
            code, found, _ = seen_banner(self.wine, path, picture)
            self.assertEqual(code, 0)
            self.assertTrue(found, "the banner of %r was never seen drawn" % name)
            seen[name] = frozenset(found[3])
        for name, other in [("マイアプリ", "プリアイマ"), ("Çàéèô", "ôèéàÇ")]:
            with self.subTest(name=name):
                # (The pictures are named, not printed: each is some hundred pixels.)
                self.assertTrue(seen[name] != seen[other], "the same picture as %r" % other)
                self.assertTrue(seen[name] != seen["\ue000" * 5], "the picture of boxes")
                # Each character is a glyph of its own: the shapes of the same characters
                # in another order are more than shifted boxes.
                self.assertGreater(len(seen[name] ^ seen[other]), len(seen[name]) // 4)


class Progress2Test(StubCase):

    BAR_LEFT, BAR_RIGHT, BAR_Y = 20, 316, 60  # the bar's row, under the text

    def filled(self, img, left, top, picture):
        """How far the bar reaches from its left end (0: no bar drawn; None: the picture is
        not drawn yet)."""
        if img.pixel(left + 1, top + 1) != picture[1][1]:
            return None
        row = [img.pixel(left + x, top + self.BAR_Y) for x in range(self.BAR_RIGHT)]
        start = row[self.BAR_LEFT]
        if start == picture[self.BAR_Y][self.BAR_LEFT]:
            return 0
        width = 0
        while self.BAR_LEFT + width < self.BAR_RIGHT and row[self.BAR_LEFT + width] == start:
            width += 1
        return width

    def test_a_long_unpack_shows_its_progress_and_a_silent_one_nothing(self):
        # 256 MiB that do not compress, stored: the unpack lasts beyond the banner's second,
        # and the bar under the name grows as the file is written; with /S no window shows.
        src = winelib.tmpdir("qrv-big-")
        size = 256 << 20
        with open(src / "big.bin", "wb") as f:
            for _ in range(size >> 23):
                f.write(os.urandom(8 << 20))
        out = winelib.tmpdir("qrv-big-out-") / "big.exe"
        quorvane("build", "--compress=0", "--name", "big", "--cmd", "", "--folder", src,
                  "--out", out)
        (src / "big.bin").unlink()
        path = self.download / "big.exe"
        shutil.move(str(out), str(path))
        picture = banner_pixels(resource(pefile.PE(str(STUB)), RT_BITMAP, 103)[1])
        shot = winelib.tmpdir() / "bar.png"
        for silent in [False, True]:
            with self.subTest(silent=silent):
                target = self.wine.drive_c / ("big-%d" % silent)
                args = ["/D=" + self.wine.to_win(target)] + (["/S"] if silent else [])
                proc = self.wine.start(self.wine.to_win(path), *args)
                widths, windows = [], 0
                try:
                    while proc.poll() is None:
                        geometry = window_geometry(self.wine)
                        if geometry is None:
                            continue
                        windows += 1
                        img = winelib.Image(self.wine.screenshot(shot))
                        widths.append(self.filled(img, geometry[0], geometry[1], picture))
                finally:
                    proc.wait(timeout=300)
                self.assertEqual(proc.returncode, 0)
                self.assertEqual((target / "big.bin").stat().st_size, size)
                shutil.rmtree(target)
                if silent:
                    self.assertEqual(windows, 0)
                    continue
                drawn = [w for w in widths if w]
                self.assertGreaterEqual(len(set(drawn)), 2, widths)
                self.assertEqual(drawn, sorted(drawn), widths)
                self.assertLess(drawn[0], self.BAR_RIGHT - self.BAR_LEFT)


def rebased(pe, image, base):
    """The image as the loader leaves it at `base`: each 32-bit place its relocations name
    moved by the difference, and the header's base changed. (pefile's own relocate_image also
    rewrites the import lookup table, which the loader then misreads.)"""
    moved = bytearray(image)
    delta = base - pe.OPTIONAL_HEADER.ImageBase
    for block in pe.DIRECTORY_ENTRY_BASERELOC:
        for entry in block.entries:
            if entry.type == 0:  # padding of a block
                continue
            assert entry.type == 3, "a relocation other than HIGHLOW: %d" % entry.type
            at = pe.get_offset_from_rva(entry.rva)
            value = struct.unpack_from("<I", moved, at)[0]
            assert pe.OPTIONAL_HEADER.ImageBase <= value < (pe.OPTIONAL_HEADER.ImageBase +
                                                            pe.OPTIONAL_HEADER.SizeOfImage)
            struct.pack_into("<I", moved, at, (value + delta) & 0xFFFFFFFF)
    struct.pack_into("<I", moved, pe.OPTIONAL_HEADER.get_file_offset() + 28, base)
    return bytes(moved)


class Relocated2Test(StubCase):

    def test_the_stub_runs_and_unpacks_at_another_address(self):
        # Linked with base relocations and DYNAMIC_BASE: rebased by its relocations to an
        # address far from the one it was linked for, the stub shows its banner, unpacks and
        # starts its command as it does where it was linked (a place they miss would still
        # point into the old image, where nothing is mapped).
        src = winelib.tmpdir("qrv-reloc-")
        (src / "a.txt").write_bytes(b"moved\r\n" * 50)
        shutil.copy(RECORDER, src / "run.exe")
        data = build2(src, "reloc", "run.exe x")
        image_size = Archive2(data).header_offset
        pe = pefile.PE(data=data[:image_size])
        self.assertTrue(pe.OPTIONAL_HEADER.DllCharacteristics &
                        pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"])
        self.assertGreater(len(pe.DIRECTORY_ENTRY_BASERELOC), 0)
        base = 0x12340000
        self.assertNotEqual(pe.OPTIONAL_HEADER.ImageBase, base)
        moved = rebased(pe, data[:image_size], base)
        self.assertEqual(len(moved), image_size)
        self.assertNotEqual(moved, data[:image_size])
        path = self.place("reloc.exe", moved + data[image_size:])
        record = self.record_file("reloc")
        self.assertEqual(self.run_one(path, record), 0)
        self.assertEqual((self.folder_of("reloc.exe") / "a.txt").read_bytes(),
                         b"moved\r\n" * 50)
        self.assertEqual([r["args"] for r in read_records(record)], [["x"]])


class Stub2ImageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(str(STUB2))

    def test_size_stays_small(self):
        self.assertLessEqual(STUB2.stat().st_size, 27648)

    def test_imports_only_system_dlls(self):
        dlls = {e.dll.decode().lower() for e in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertLessEqual(dlls, {"msvcrt.dll", "user32.dll", "gdi32.dll", "kernel32.dll"})
        names = {i.name.decode() for e in self.pe.DIRECTORY_ENTRY_IMPORT for i in e.imports}
        # The file and process calls are the wide ones (a file gets its name through its
        # handle, by the native layer's call looked up at run time).
        for wide in ["CreateFileW", "CreateDirectoryW", "CreateProcessW", "FindFirstFileW",
                     "GetModuleFileNameW", "GetTempPathW", "TextOutW"]:
            self.assertIn(wide, names)
        self.assertFalse({n for n in names if n.endswith("A") and n[:-1] + "W" in names})

    def test_the_same_banner_picture_icon_and_version_block_as_the_format_1_stub(self):
        one = pefile.PE(str(STUB))
        for type_id, res_id in [(3, 1), (14, 101), (16, 1)]:  # icon image, group, version
            self.assertEqual(resource(self.pe, type_id, res_id), resource(one, type_id, res_id))
        # The picture is the packed data's first part: a raw LZMA2 stream in RCDATA 103, the
        # format-1 stub's bitmap 103 byte for byte once unpacked; no bitmap of its own. Its
        # texts follow (some 1,600 bytes packed with it into about 800): one per outcome, the
        # help of /? first, in Japanese (code page 932), then in English.
        lang, packed = resource(self.pe, RT_RCDATA, 103)
        self.assertEqual(lang, JAPANESE)
        self.assertLess(len(packed), 1280)
        unpacked = lzma.decompress(packed, format=lzma.FORMAT_RAW,
                                   filters=[{"id": lzma.FILTER_LZMA2, "dict_size": 1 << 20}])
        _, plain = resource(one, RT_BITMAP, 103)
        self.assertEqual(unpacked[:len(plain)], plain)
        texts = unpacked[len(plain):].split(b"\0")
        self.assertEqual(len(texts), 2 * 16 + 1)  # kDone to kNoRoom, twice; nothing after
        self.assertEqual(texts[-1], b"")
        self.assertEqual(texts[7].decode("cp932"), "メモリが足りません！")
        self.assertEqual(texts[16 + 7], b"Not enough memory!")
        self.assertTrue(texts[16].startswith(b"/S\tunpack silently"), texts[16])
        self.assertNotIn(RT_BITMAP, [t.id for t in self.pe.DIRECTORY_ENTRY_RESOURCE.entries])


if __name__ == "__main__":
    unittest.main()
