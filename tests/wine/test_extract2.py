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
import struct
import subprocess
import unittest
import zlib

import pefile

import winelib
from test_banner import RT_BITMAP, banner_pixels, resource, seen_banner
from test_extract import RECORDER, STUB, StubCase, build_archive, read_records, tree

STUB2 = winelib.win_exe("extractor/ostrelz.exe")
DRIVER = winelib.win_exe("tests/wine/driver.exe")
QUORVANE = winelib.host_exe("cli/quorvane")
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
    CRCs made to match (or kept as they were). A changed directory is written again by its method (directory_method: 0 stored,
    1 LZMA2); an unchanged one as it stood, so that a byte changed in `stored` stays."""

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

    def test_stored_data_unpacks_too(self):
        source = make_tree(pathlib.Path(winelib.tmpdir("qrv-stored-")) / "t",
                           {"x/random.bin": os.urandom(200000), "y.txt": b"y"}, ["z"])
        archive = build2(source)
        self.assertEqual(Archive2(archive).header[2], 0)  # stored: compressing did not pay
        path = self.place("stored.exe", archive)
        self.assertEqual(self.run_one(path, self.record_file("stored")), 0)
        folder = self.folder_of("stored.exe")
        self.assertEqual(sorted(tree(folder)), ["x", "x/random.bin", "y.txt", "z"])
        self.assertEqual((folder / "x/random.bin").read_bytes(),
                         (source / "x/random.bin").read_bytes())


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
    # Two paths that Windows takes for one; a file where a folder is listed.
    for old, new in [("café/Ünïcödé ñ.txt", "CAFÉ/RÉSUMÉ.TXT"), ("a/random.bin", "a/B")]:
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

    def test_links_in_a_reused_folder_are_replaced_never_written_through(self):
        source = make_tree(pathlib.Path(winelib.tmpdir("qrv-reuse-")) / "t",
                           {"sub/sym.txt": b"archived sym", "sub/a.txt": b"archived a",
                            "top.txt": b"archived top"}, [])
        path = self.place("reuse.exe", build2(source))
        self.assertEqual(self.run_one(path, self.record_file("reuse")), 0)
        folder = self.folder_of("reuse.exe")
        users = self.wine.temp_dir.parent
        target = users / "user-file.txt"
        target.write_bytes(b"the user's own file")
        (folder / "sub/sym.txt").unlink()
        (folder / "sub/sym.txt").symlink_to(target)
        (folder / "top.txt").unlink()
        (folder / "top.txt").symlink_to(users / "created-by-link.txt")
        (folder / "sub/mine.txt").write_bytes(b"kept")
        self.assertEqual(self.run_one(path, self.record_file("reuse")), 0)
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
        self.assertEqual(self.run_one(path, self.record_file("reuse-dir")), 0)
        folder = self.folder_of("reuse-dir.exe")
        elsewhere = self.wine.drive_c / "elsewhere"
        elsewhere.mkdir()
        for p in (folder / "sub").iterdir():
            p.unlink()
        (folder / "sub").rmdir()
        (folder / "sub").symlink_to(elsewhere, target_is_directory=True)
        code = self.run_one(path, self.record_file("reuse-dir"))
        self.assertEqual(code, 251)  # -5: the folder cannot be made
        self.assertEqual(list(elsewhere.iterdir()), [])


class CrossFormatTest(StubCase):

    def test_each_stub_refuses_the_other_format(self):
        source = make_tree(pathlib.Path(winelib.tmpdir("qrv-cross-")) / "t", {"a.txt": b"a"}, [])
        rows = [("format 2 behind the format-1 stub", build2(source, "x", "", "--stub", STUB)),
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
                                                       ["/S", "/X"], 245, False)]
        for row, path, args, want, shown in rows:
            with self.subTest(row=row):
                code, seen = self.run_with(path, *args)
                self.assertEqual((code, seen), (want, shown))
        self.assertTrue(self.folder_of("silent.exe").is_dir())
        self.assertFalse(self.folder_of("silent-damaged.exe").exists())

    def test_an_unknown_switch_is_a_notice_and_unpacks_nothing(self):
        path = self.place("unknown.exe", build2(self.small, "unknown", "run.exe"))
        record = self.record_file("unknown")
        for args in (["/X"], ["/D"], ["/D="], ["/Sx"], ["/S", "/wait"]):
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
        rows = [("an absolute path with blanks, made with its parents",
                 "C:\\out dir\\ネスト\\x", self.wine.drive_c / "out dir" / "ネスト" / "x"),
                ("relative to the current directory", "rel\\y", self.download / "rel" / "y"),
                ("a folder that exists, with a final separator", "C:\\existing\\",
                 self.existing)]
        for i, (row, given, folder) in enumerate(rows):
            with self.subTest(row=row):
                record = self.record_file("target%d" % i)
                code, _ = self.run_with(path, "/S", "/D=" + given, record=record)
                self.assertEqual(code, 0)
                self.assertEqual((folder / "sub" / "a.txt").read_bytes(), b"a")
                self.assertTrue((folder / "empty").is_dir())
                records = read_records(record)
                self.assertEqual(len(records), 1, records)
                self.assertEqual(records[0]["cwd"].rstrip("\\").lower(),
                                 self.wine.to_win(folder).rstrip("\\").lower())
        self.assertFalse(self.folder_of("target.exe").exists())

        # The archive's own folder as the target: the files come out, but its program is never
        # started from there (the planting rule holds for every target).
        record = self.record_file("target-own")
        code, _ = self.run_with(path, "/S", "/D=C:\\dl", record=record)
        self.assertEqual(code, 248)  # -8
        self.assertEqual((self.download / "sub" / "a.txt").read_bytes(), b"a")
        self.assertEqual(read_records(record), [])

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
                for switch in ["/S", "/D=", "--", "/?", says]:
                    self.assertIn(switch, text)
                self.assertEqual(code, 0)
        self.assertFalse(self.folder_of("help.exe").exists())


class Wait2Test(Extract2Case):
    """build --compress --wait: the run waits for its command, returns its exit code and removes
    what it made, never what it did not."""

    def test_the_run_waits_returns_the_commands_code_and_removes_what_it_made(self):
        source = make_tree(pathlib.Path(winelib.tmpdir("qrv-wait-")) / "t",
                           {"run.exe": RECORDER.read_bytes(), "a.txt": b"a", "sub/b.txt": b"b",
                            "sub/deep/c.txt": b"c", "kept/replaced.txt": b"ours"},
                           ["empty", "sub/deep/empty"])
        quorvane("build", "--compress", "--wait", "--name", "wait", "--cmd", "run.exe",
                 "--folder", source, "--out", self.download / "wait.exe")
        path = self.download / "wait.exe"
        record = self.record_file("wait")
        env = {"QRV_LIST": "1", "QRV_EXIT": "7"}
        code, _ = self.run_with(path, "--", "x", env=env, record=record)
        self.assertEqual(code, 7)
        records = read_records(record)
        self.assertEqual(len(records), 1, records)
        # The command ran while everything was there.
        self.assertEqual(sorted(records[0]["files"]), ["a.txt", "run.exe"])
        self.assertEqual(records[0]["args"], ["x"])
        self.assertFalse(self.folder_of("wait.exe").exists(), tree(self.folder_of("wait.exe")))

        # In a reused folder: a file that was there before, a file the command writes and a
        # file it replaces stay, and so do the folders that hold them; the rest goes.
        folder = self.folder_of("wait.exe")
        (folder / "kept").mkdir(parents=True)
        (folder / "mine.txt").write_bytes(b"the user's")
        env = {"QRV_WRITE": "made by the command.txt", "QRV_EXIT": "0"}
        self.assertEqual(self.run_with(path, env=env, record=record)[0], 0)
        self.assertEqual(tree(folder), ["kept", "made by the command.txt", "mine.txt"])
        env = {"QRV_REPLACE": "a.txt"}
        self.assertEqual(self.run_with(path, "/S", env=env, record=record)[0], 0)
        self.assertEqual(sorted(tree(folder)),
                         ["a.txt", "kept", "made by the command.txt", "mine.txt"])
        self.assertEqual((folder / "a.txt").read_bytes(), b"the command's own")

    def test_into_a_target_folder_only_the_folders_it_made_go(self):
        source = make_tree(pathlib.Path(winelib.tmpdir("qrv-wait-d-")) / "t",
                           {"run.exe": RECORDER.read_bytes(), "a.txt": b"a"}, [])
        quorvane("build", "--compress", "--wait", "--name", "wait", "--cmd", "run.exe",
                 "--folder", source, "--out", self.download / "wait-d.exe")
        (self.wine.drive_c / "there").mkdir()
        code, _ = self.run_with(self.download / "wait-d.exe", "/D=C:\\there\\new\\deeper",
                                record=self.record_file("wait-d"))
        self.assertEqual(code, 0)
        self.assertEqual(tree(self.wine.drive_c / "there"), [])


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
        # The file and process calls are the wide ones.
        for wide in ["CreateFileW", "CreateDirectoryW", "CreateProcessW", "MoveFileExW",
                     "GetModuleFileNameW", "GetTempPathW", "TextOutW"]:
            self.assertIn(wide, names)
        self.assertFalse({n for n in names if n.endswith("A") and n[:-1] + "W" in names})

    def test_the_same_banner_picture_icon_and_version_block_as_the_format_1_stub(self):
        one = pefile.PE(str(STUB))
        for type_id, res_id in [(3, 1), (14, 101), (16, 1)]:  # icon image, group, version
            self.assertEqual(resource(self.pe, type_id, res_id), resource(one, type_id, res_id))
        _, rle = resource(self.pe, RT_BITMAP, 103)
        _, plain = resource(one, RT_BITMAP, 103)
        self.assertEqual(struct.unpack_from("<IiiHHI", rle), (40, 337, 72, 1, 4, 2))  # BI_RLE4
        self.assertEqual(rle[40:104], plain[40:104])  # the palette
        self.assertEqual(decode_rle4(rle[104:], 337, 72), plain[104:])


def decode_rle4(bits, width, height):
    """The bottom-up 4-bit rows (padded to 4 bytes) that BI_RLE4 data encodes (encoded runs and
    the end-of-line and end-of-bitmap escapes, as the stub's banner uses them)."""
    stride = ((width * 4 + 31) // 32) * 4
    rows, row, i = [], [], 0
    while True:
        n, v = bits[i], bits[i + 1]
        i += 2
        if n:
            row += [(v >> 4) if k % 2 == 0 else (v & 15) for k in range(n)]
            continue
        assert v in (0, 1), "only the escapes the banner uses"
        rows.append(row)
        row = []
        if v == 1:
            break
    assert len(rows) == height and all(len(r) == width for r in rows)
    out = bytearray()
    for r in rows:
        packed = bytearray(stride)
        for x, c in enumerate(r):
            packed[x // 2] |= c << (4 if x % 2 == 0 else 0)
        out += packed
    return bytes(out)


if __name__ == "__main__":
    unittest.main()
