"""quorvane-cli.exe under Wine (code page 932) against the host `quorvane`.

The archives are built with --stub pointing at one dummy image, so that these tests do not
depend on the extractor; one test checks the built-in image when the extractor exists.
"""

import json
import os
import pathlib
import pty
import pwd
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest

import winelib
from test_extract import build_archive
from test_extract2 import Archive2

HOST = winelib.host_exe("cli/quorvane")
CLI = winelib.win_exe("cli/quorvane-cli.exe")
STUB = winelib.win_exe("extractor/ostrel.exe")
STUB2 = winelib.win_exe("extractor/ostrelz.exe")

NAMES = ["ソフト一覧.txt", "はじめに.txt", "表示.dat", "readme.txt", "空 ファイル"]

LATIN = winelib.locale_env("en_US.UTF-8")  # code page 1252
JAPANESE = winelib.locale_env("ja_JP.UTF-8")  # code page 932, as every other test
BOTH_FORMATS = ([], ["--compress=0"])  # the build options of format 1 and format 2
TESUTO = "<U+30C6><U+30B9><U+30C8>"  # テスト as the messages show it where it cannot be written


def parse(data):
    """(header bytes, [(name bytes, data bytes)] in directory order) of a sound archive."""
    assert data[-8:-4] == b"QRVA", data[-8:]
    h = struct.unpack("<I", data[-4:])[0]
    header = data[h:h + 200]
    count, length = struct.unpack("<II", header[192:200])
    directory = data[h + 200:h + 200 + length]
    assert directory.endswith(b"\0\0")
    entries, pos = [], h + 200 + length
    for text in directory[:-1].split(b"\0")[:-1]:
        size = int(text[:10])
        entries.append((text[11:], data[pos:pos + size]))
        pos += size
    assert len(entries) == count and pos + 8 == len(data)
    return header, entries


def text_field(header, offset, size):
    return header[offset:offset + size].split(b"\0")[0]


class CliUnderWine(winelib.WineCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tmp = winelib.tmpdir("cli-")
        cls.stub = cls.tmp / "stub.bin"
        cls.stub.write_bytes(b"MZ" + bytes(range(256)) * 4)
        cls.folder = cls.tmp / "フォルダ"
        cls.folder.mkdir()
        for i, name in enumerate(NAMES):
            (cls.folder / name).write_bytes(name.encode() * (i * 3))
        cls.one = cls.tmp / "one"
        cls.one.mkdir()
        (cls.one / NAMES[0]).write_bytes("ソ has 5C as its second byte\r\n".encode() * 3000)

    def cli(self, *args, env=None):
        return self.wine.run(CLI, *args, timeout=120, env=env)

    def win(self, path):
        return self.wine.to_win(path)

    def host(self, *args):
        return subprocess.run([str(HOST), *map(str, args)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)

    def host_build(self, folder, name, *options):
        """The archive `name` in the test folder, built by the host with the dummy stub."""
        archive = self.tmp / name
        r = self.host("build", "--name", "n", "--folder", folder, "--out", archive,
                      "--stub", self.stub, *options)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return archive

    def build_both(self, folder, stem, name="日本語の名前", cmd="notepad ソフト一覧.txt"):
        exe, host = self.tmp / (stem + "-win.exe"), self.tmp / (stem + "-host.exe")
        r = self.cli("build", "--name", name, "--folder", self.win(folder), "--out", self.win(exe),
                     "--cmd", cmd, "--stub", self.win(self.stub))
        self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
        self.assertEqual(r.stdout.decode("cp932").strip(), "完了しました")
        r = self.host("build", "--name", name, "--folder", folder, "--out", host, "--cmd", cmd,
                      "--stub", self.stub)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return exe.read_bytes(), host.read_bytes()

    def test_names_and_texts_are_code_page_932(self):
        win, _ = self.build_both(self.folder, "names")
        header, entries = parse(win)
        self.assertEqual(text_field(header, 0, 64), "日本語の名前".encode("cp932"))
        self.assertEqual(text_field(header, 64, 128), "notepad ソフト一覧.txt".encode("cp932"))
        self.assertEqual(sorted(n for n, _ in entries), sorted(n.encode("cp932") for n in NAMES))
        for name, data in entries:
            self.assertEqual(data, (self.folder / name.decode("cp932")).read_bytes())
        self.assertEqual(win[:self.stub.stat().st_size], self.stub.read_bytes())

    def test_same_bytes_as_the_host_command(self):
        win, host = self.build_both(self.one, "one")
        self.assertEqual(win, host)
        # Several files: the listing order is each platform's own, the rest the same.
        win, host = self.build_both(self.folder, "many")
        self.assertEqual(len(win), len(host))
        (wh, we), (hh, he) = parse(win), parse(host)
        self.assertEqual(wh, hh)
        self.assertEqual(sorted(we), sorted(he))

    def test_compressed_build_gives_the_host_bytes(self):
        # Names the system's code page cannot hold (accented, emoji) are format 2's own.
        tree = self.tmp / "tree2"
        files = {"readme.txt": b"plain text, compressible. " * 4000,
                 "docs/はじめに.txt": "ソフトの説明\r\n".encode() * 2000,
                 "docs/画像/café.dat": bytes(range(256)) * 64,
                 "Ünïcødé/naïve 😀.bin": os.urandom(5000),
                 "Ünïcødé/空.txt": b""}
        for rel, data in files.items():
            (tree / rel).parent.mkdir(parents=True, exist_ok=True)
            (tree / rel).write_bytes(data)
        (tree / "empty").mkdir()
        for option in ("--compress", "--compress=1"):
            with self.subTest(option):
                exe, host = self.tmp / "tree2-win.exe", self.tmp / "tree2-host.exe"
                common = ["--name", "Tree", "--cmd", "docs\\readme.txt", option]
                r = self.cli("build", "--folder", self.win(tree), "--out", self.win(exe),
                             "--stub", self.win(self.stub), *common)
                self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
                r = self.host("build", "--folder", tree, "--out", host, "--stub", self.stub, *common)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                r = self.host("verify", exe)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                listed = [json.loads(self.host("list", "--json", a).stdout) for a in (exe, host)]
                self.assertEqual(listed[0], listed[1])
                self.assertEqual(listed[0]["format"], 2)
                self.assertEqual({e["name"] for e in listed[0]["entries"]},
                                 set(files) | {"docs", "docs/画像", "Ünïcødé", "empty"})
                self.assertEqual(exe.read_bytes(), host.read_bytes())

    def test_each_format_takes_its_own_carried_extractor(self):
        # No --stub: format 1 the format-1 stub (resource 101), --compress the format-2 stub
        # (resource 103 of quorvane-cli.exe, built into the host's quorvane), byte for byte.
        for option, stub in (([], STUB), (["--compress"], STUB2)):
            with self.subTest(option=option):
                exe, host = self.tmp / "carried-win.exe", self.tmp / "carried-host.exe"
                common = ["--name", "carried", *option]
                r = self.cli("build", "--folder", self.win(self.one), "--out", self.win(exe),
                             *common)
                self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
                r = self.host("build", "--folder", self.one, "--out", host, *common)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                image = stub.read_bytes()
                self.assertEqual(exe.read_bytes()[:len(image)], image)
                self.assertEqual(exe.read_bytes(), host.read_bytes())

    def test_each_format_refuses_our_extractor_of_the_other(self):
        # Its archives would always read as damaged: the real stubs carry the format they read.
        exe = self.tmp / "other-stub.exe"
        says = ("%s is the extractor of format %d, which cannot read the format-%d archive this "
                "build writes: give %s with --stub, or leave --stub out")
        for option, stub, reads, writes, wanted in (([], STUB2, 2, 1, "ostrel.exe"),
                                                    (["--compress"], STUB, 1, 2, "ostrelz.exe")):
            with self.subTest(option=option):
                r = self.cli("build", "--name", "n", "--folder", self.win(self.one), "--out",
                             self.win(exe), "--stub", self.win(stub), *option)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr.decode("cp932").strip(),
                                 says % (self.win(stub), reads, writes, wanted))
                r = self.host("build", "--name", "n", "--folder", self.one, "--out", exe,
                              "--stub", stub, *option)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr.decode().strip(), says % (stub, reads, writes, wanted))
                self.assertFalse(exe.exists())

    def tree_of(self, root):
        """{relative path: bytes, or None for a folder} of a folder's tree."""
        return {str(p.relative_to(root)): None if p.is_dir() else p.read_bytes()
                for p in root.rglob("*")}

    def test_extract_of_format_2_keeps_every_name_under_either_code_page(self):
        # Accented and emoji names are outside code page 932 (and emoji outside 1252 too).
        tree = self.tmp / "tree-x2"
        files = {"はじめに.txt": "ソフトの説明\r\n".encode() * 3000,
                 "docs/画像/café.dat": bytes(range(256)) * 300,
                 "Ünïcødé/naïve 😀.bin": os.urandom(70000),
                 "Ünïcødé/空.txt": b"",
                 "🎉": b"party"}
        for rel, data in files.items():
            (tree / rel).parent.mkdir(parents=True, exist_ok=True)
            (tree / rel).write_bytes(data)
        (tree / "empty" / "inside").mkdir(parents=True)
        archive = self.tmp / "tree-x2.exe"
        r = self.host("build", "--compress=1", "--name", "x", "--folder", tree, "--out", archive,
                      "--stub", self.stub)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        for case, env, encoding in (("932", JAPANESE, "cp932"), ("1252", LATIN, "cp1252")):
            with self.subTest(case):
                out = self.tmp / ("x2-" + case)
                r = self.cli("extract", self.win(archive), self.win(out), env=env)
                self.assertEqual(r.returncode, 0, r.stderr.decode(encoding, "replace"))
                self.assertEqual(self.tree_of(out), self.tree_of(tree))
                # The console shows each name in the system's code page, what it cannot hold
                # as <U+XXXX>.
                r = self.cli("list", self.win(archive), env=env)
                self.assertEqual(r.returncode, 0)
                listing = r.stdout.decode(encoding)
                self.assertIn(" <U+1F389>", listing)
                shown = "naïve <U+1F600>.bin" if case == "1252" else "na<U+00EF>ve <U+1F600>.bin"
                self.assertIn(shown, listing)
                r = self.cli("verify", self.win(archive), env=env)
                self.assertEqual(r.returncode, 0, r.stderr.decode(encoding, "replace"))
        r = self.cli("list", self.win(archive))
        self.assertIn("docs/画像/caf<U+00E9>.dat", r.stdout.decode("cp932"))
        # A folder whose path is past MAX_PATH: the wide calls take it by its \\?\ form.
        deep = self.tmp / ("d" * 200) / ("e" * 200)
        r = self.cli("extract", self.win(archive), self.win(deep))
        self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
        self.assertEqual(self.tree_of(deep), self.tree_of(tree))
        # A damaged download writes nothing; a file of the wrong bytes is removed.
        data = archive.read_bytes()
        damaged = self.tmp / "tree-x2-damaged.exe"
        damaged.write_bytes(data[:-40] + bytes([data[-40] ^ 1]) + data[-39:])
        out = self.tmp / "x2-damaged"
        r = self.cli("extract", self.win(damaged), self.win(out))
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"damaged archive", r.stderr)
        self.assertFalse(out.exists())

    def on_a_terminal(self, *args, stdout_to_pipe=False):
        """quorvane-cli.exe under en_US with its streams on a terminal, so that it has a console
        (code page 437 there): what the terminal showed (UTF-8, the console's cursor sequences
        taken out), and what went to stdout where that is a pipe instead."""
        env = dict(self.wine.env, **LATIN)
        master, slave = pty.openpty()
        out = subprocess.PIPE if stdout_to_pipe else slave
        proc = subprocess.Popen(["wine", str(CLI), *map(str, args)], env=env, stdin=slave,
                                stdout=out, stderr=slave)
        os.close(slave)
        piped = b""
        if stdout_to_pipe:
            with proc.stdout:
                piped = proc.stdout.read()
        shown = b""
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:
                break
            if not data:
                break
            shown += data
        os.close(master)
        self.assertEqual(proc.wait(timeout=120), 0, shown)
        return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).decode("utf-8", "replace"), piped

    def test_a_console_shows_every_character_and_a_redirection_gets_its_code_page(self):
        tree = self.tmp / "console-tree"
        tree.mkdir()
        for name in ("naïve.txt", "€uro.txt"):  # both in code page 1252, only ï in 437
            (tree / name).write_bytes(b"x")
        archive = self.host_build(tree, "console.exe", "--compress=0")
        # The console takes UTF-16: both names as they are (the system code page's bytes
        # written to it read as code page 437: "na∩ve.txt").
        shown, _ = self.on_a_terminal("list", self.win(archive))
        self.assertIn("naïve.txt", shown)
        self.assertIn("€uro.txt", shown)
        # Redirected: the console's code page, € (which 437 has not) as <U+20AC>, never "?".
        _, piped = self.on_a_terminal("list", self.win(archive), stdout_to_pipe=True)
        listing = piped.decode("cp437")
        self.assertIn(" naïve.txt", listing)
        self.assertIn(" <U+20AC>uro.txt", listing)
        # Without any console the bytes stay the system code page's, as before.
        r = self.cli("list", self.win(archive), env=LATIN)
        self.assertIn(" €uro.txt", r.stdout.decode("cp1252"))

    def test_extract_takes_the_users_path_and_refuses_a_linked_target_or_a_name_windows_refuses(self):
        # Under Wine every mount point and every linked folder is a reparse point: above the
        # target they are the user's path; the target itself must be a folder of its own.
        real = self.tmp / "targets-real"
        (real / "there").mkdir(parents=True)
        (self.tmp / "targets-linked").symlink_to(real, target_is_directory=True)
        (self.tmp / "targets-link").symlink_to(real / "there", target_is_directory=True)
        mounted = pathlib.Path(tempfile.mkdtemp(prefix="qrv-cli-", dir="/dev/shm"))
        self.addCleanup(shutil.rmtree, mounted, True)
        self.assertTrue(os.path.ismount("/dev/shm"))
        archives = {}
        for fmt, extra in (("1", []), ("2", ["--compress=1"])):
            archives[fmt] = self.tmp / ("targets%s.exe" % fmt)
            r = self.host("build", "--name", "n", "--folder", self.one, "--out", archives[fmt],
                          "--stub", self.stub, *extra)
            self.assertEqual(r.returncode, 0, r.stderr)
        link = self.win(self.tmp / "targets-link")
        bad = self.win(self.tmp / "targets-x")
        for fmt, archive in archives.items():
            rows = [
                # (row, the folder given, where the files land (None: refused), the message)
                ("below a mount point", mounted / fmt, mounted / fmt, None),
                ("below a linked folder", self.tmp / "targets-linked" / ("new" + fmt),
                 real / ("new" + fmt), None),
                ("a linked folder", link, None,
                 "cannot unpack into %s: it is a link, a junction or a mounted volume, not a "
                 "folder of its own" % link),
                ("a device with an extension", bad + "\\nul.txt", None, "cannot create the folder"),
                ("a device alone", "NUL", None, "cannot create the folder: NUL: "),
                ("a device on the way", bad + "\\COM1\\sub", None, "cannot create the folder"),
                ("a stream", bad + "\\b:stream", None, "cannot create the folder"),
            ]
            for row, given, lands, says in rows:
                with self.subTest(row=row, format=fmt):
                    given = given if isinstance(given, str) else self.win(given)
                    r = self.cli("extract", "-q", self.win(archive), given)
                    if lands is None:
                        self.assertEqual(r.returncode, 1)
                        self.assertIn(says, r.stderr.decode("cp932"))
                        continue
                    self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
                    self.assertEqual((lands / NAMES[0]).read_bytes(),
                                     (self.one / NAMES[0]).read_bytes())
        self.assertEqual(list((real / "there").iterdir()), [])
        self.assertFalse((self.tmp / "targets-x").exists())

    def test_list_verify_extract(self):
        win, _ = self.build_both(self.folder, "lve")
        archive = self.tmp / "lve-win.exe"
        r = self.cli("list", self.win(archive))
        self.assertEqual(r.returncode, 0)
        lines = r.stdout.decode("cp932").splitlines()
        expected = ["%10d %s" % ((self.folder / n).stat().st_size, n) for n in NAMES]
        self.assertEqual(sorted(lines[3:]), sorted(expected))  # after name, command, extractor
        # The host lists the same archive the same way, in UTF-8.
        r = self.host("list", archive)
        self.assertEqual(r.stdout.decode().splitlines(), lines)

        r = self.cli("verify", self.win(archive))
        self.assertEqual(r.returncode, 0, r.stderr)

        out = self.tmp / "出力" / "sub"
        r = self.cli("extract", self.win(archive), self.win(out))
        self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
        self.assertEqual(sorted(p.name for p in out.iterdir()), sorted(NAMES))
        for n in NAMES:
            self.assertEqual((out / n).read_bytes(), (self.folder / n).read_bytes(), n)

    def test_list_shows_what_the_archive_runs(self):
        self.build_both(self.one, "shows", name="名前", cmd="notepad ソフト一覧.txt")
        archive = self.tmp / "shows-win.exe"
        r = self.cli("list", self.win(archive))
        self.assertEqual(r.returncode, 0, r.stderr)
        size = (self.one / NAMES[0]).stat().st_size
        self.assertEqual(r.stdout.decode("cp932").splitlines(),
                         ['name:      "名前"', 'command:   "notepad ソフト一覧.txt"',
                          "extractor: %d bytes (the header's offset)" % self.stub.stat().st_size,
                          "%10d %s" % (size, NAMES[0])])
        # --json: UTF-8 converted from the system code page, the same object as the host's.
        r = self.cli("list", "--json", self.win(archive))
        self.assertEqual(r.returncode, 0, r.stderr)
        data = json.loads(r.stdout.decode("utf-8"))
        self.assertEqual(data, {"name": "名前", "command": "notepad ソフト一覧.txt",
                                "headerOffset": self.stub.stat().st_size,
                                "entries": [{"name": NAMES[0], "size": size}]})
        self.assertEqual(json.loads(self.host("list", "--json", archive).stdout.decode()), data)
        # An empty command is said as such.
        self.build_both(self.one, "empty-cmd", cmd="")
        r = self.cli("list", self.win(self.tmp / "empty-cmd-win.exe"))
        self.assertEqual(r.stdout.decode("cp932").splitlines()[1], "command:   (none)")

    def test_list_escapes_every_character_that_does_not_print(self):
        # (a name, as the listing shows it, as JSON writes it); the second row's folder is
        # format 1's, the others format 2's.
        cases = [("a\x7fb", "a\\x7Fb", "a\\u007Fb"), ("c\x7fd", "c\\x7Fd", "c\\u007Fd"),
                 ("a\u009bb", "a<U+009B>b", "a\\u009Bb"), ("a\u202eb", "a<U+202E>b", "a\\u202Eb"),
                 ("a\u200bb", "a<U+200B>b", "a\\u200Bb"), ("はじめに", "はじめに", "はじめに")]
        archives = []
        for fmt, rows in (("2", cases[:1] + cases[2:]), ("1", cases[1:2])):
            tree = self.tmp / ("unprinted-" + fmt)
            tree.mkdir(exist_ok=True)
            for name, _, _ in rows:
                (tree / name).write_bytes(b"x")
            archive = self.tmp / ("unprinted-%s.exe" % fmt)
            extra = ["--compress=0"] if fmt == "2" else []
            r = self.host("build", *extra, "--name", "n", "--folder", tree, "--out", archive,
                          "--stub", self.stub)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            archives.append((archive, rows))
        for archive, rows in archives:
            r = self.cli("list", self.win(archive))
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.decode("cp932").splitlines()
            r = self.cli("list", "--json", self.win(archive))
            self.assertEqual(r.returncode, 0, r.stderr)
            text = r.stdout.decode("utf-8")
            self.assertEqual({e["name"] for e in json.loads(text)["entries"]},
                             {name for name, _, _ in rows})
            for name, shown, escaped in rows:
                with self.subTest(shown=shown):
                    self.assertTrue([l for l in lines if l.endswith(" " + shown)], lines)
                    self.assertIn('{"name": "%s"' % escaped, text)

    def test_the_harness_names_the_user_folder_as_wine_does(self):
        # The login's name, whatever $USER and $HOME say.
        elsewhere = winelib.tmpdir("home-")
        for env in ({"USER": None, "HOME": str(elsewhere)}, {"USER": "someone", "HOME": None}):
            with self.subTest(env=env):
                r = self.wine.run("cmd", "/c", "echo", "%TEMP%", env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.wine.to_unix(r.stdout.decode("cp932").strip()),
                                 self.wine.temp_dir)
        self.assertEqual(self.wine.temp_dir.parent.name, pwd.getpwuid(os.getuid()).pw_name)

    def test_bytes_the_code_page_does_not_map_are_shown_as_on_linux(self):
        ascii_folder = self.tmp / "one-ascii-name"
        ascii_folder.mkdir(exist_ok=True)
        (ascii_folder / "a.txt").write_bytes(b"a")
        data, _ = self.build_both(ascii_folder, "unmapped", name="n", cmd="")
        h = struct.unpack("<I", data[-4:])[0]
        cases = [
            # (code page, environment, the byte in the name field)
            (932, JAPANESE, 0x80), (932, JAPANESE, 0xA0), (932, JAPANESE, 0xFD),
            (932, JAPANESE, 0xFF), (1252, LATIN, 0x81), (1252, LATIN, 0x8D),
        ]
        for code_page, env, byte in cases:
            with self.subTest(code_page=code_page, byte=hex(byte)):
                archive = self.tmp / ("unmapped-%d-%02x.exe" % (code_page, byte))
                name = b"A" + bytes([byte]) + b"B"
                archive.write_bytes(data[:h] + name + bytes(64 - len(name)) + data[h + 64:])
                r = self.cli("list", self.win(archive), env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                shown = r.stdout.splitlines()[0].decode("ascii")
                self.assertEqual(shown, 'name:      "A\\x%02XB"' % byte)
                host = self.host("list", "--codepage", str(code_page), archive)
                self.assertEqual(host.stdout.decode().splitlines()[0], shown)

    def test_what_the_command_line_says(self):
        """Failures with the system's reason, entries left out, -q, and the English meaning
        after the build's message where the user's UI language is not Japanese."""
        missing = self.win(self.tmp / "missing.exe")
        r = self.cli("list", missing)
        self.assertEqual(r.returncode, 1)
        err = r.stderr.decode("cp932").strip()
        self.assertTrue(err.startswith("cannot open the archive: %s: " % missing), err)
        self.assertGreater(len(err), len("cannot open the archive: %s: " % missing), err)
        r = self.cli("build", "--name", "n", "--folder", self.win(self.one), "--out",
                     self.win(self.tmp / "says.exe"), "--stub", missing)
        self.assertTrue(r.stderr.decode("cp932").startswith(
            "cannot read the extractor image: %s: " % missing), r.stderr)

        folder = self.tmp / "with-sub"
        (folder / "sub").mkdir(parents=True)
        (folder / "a.txt").write_bytes(b"a")
        build = ["build", "--name", "n", "--folder", self.win(folder), "--out",
                 self.win(self.tmp / "says.exe"), "--stub", self.win(self.stub)]
        r = self.cli(*build)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.decode("cp932").strip(),
                         "left out: %s\\sub (a folder)" % self.win(folder))
        self.assertEqual(r.stdout.decode("cp932").strip(), "完了しました")
        r = self.cli(*build, "-q")
        self.assertEqual((r.returncode, r.stdout), (0, b""))
        # A missing folder of the output is made, with those above it (the first one right
        # after the drive), by either format; the fresh file went beside the output.
        for options in BOTH_FORMATS:
            out = self.wine.drive_c / ("made%d" % (1 + len(options))) / "deeper" / "says.exe"
            r = self.cli("build", "--name", "n", "--folder", self.win(self.one), "--out",
                         self.win(out), "--stub", self.win(self.stub), *options)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(os.listdir(out.parent), ["says.exe"])
        # Where the user does not read Japanese the message is English alone; a Japanese UI
        # language with code page 1252 cannot show the Shift_JIS texts either.
        for env in (LATIN, dict(LATIN, LC_ALL=None, LC_MESSAGES="ja_JP.UTF-8")):
            r = self.cli(*build, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.strip(), b"completed")
        r = self.cli("extract", "-q", self.win(self.tmp / "says.exe"), self.win(self.tmp / "says"))
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        self.assertEqual((self.tmp / "says" / "a.txt").read_bytes(), b"a")
        # Format 2 walks into sub: a link there is named with Windows' separator throughout.
        (folder / "sub" / "deep").symlink_to(self.one, target_is_directory=True)
        r = self.cli(*build, "--compress")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.decode("cp932").strip(),
                         "left out: %s\\sub\\deep (a link)" % self.win(folder))

    def test_extract_replaces_a_planted_link_instead_of_following_it(self):
        win, _ = self.build_both(self.one, "link")
        outside = self.tmp / "outside.txt"
        outside.write_bytes(b"precious")
        out = self.tmp / "linked"
        out.mkdir()
        (out / NAMES[0]).symlink_to(outside)
        r = self.cli("extract", self.win(self.tmp / "link-win.exe"), self.win(out))
        self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
        self.assertEqual(outside.read_bytes(), b"precious")
        self.assertFalse((out / NAMES[0]).is_symlink())
        self.assertEqual((out / NAMES[0]).read_bytes(), (self.one / NAMES[0]).read_bytes())

    def test_damaged_and_hostile_archives_write_nothing(self):
        data, _ = self.build_both(self.one, "bad")
        # The one entry renamed to a name of the same length (the command names it too).
        name = NAMES[0].encode("cp932")
        at = data.index(b" " + name + b"\0", struct.unpack("<I", data[-4:])[0] + 200) + 1

        command = struct.unpack("<I", data[-4:])[0] + 64

        def renamed(new):
            new = new + b"x" * (len(name) - len(new))
            return data[:at] + new + data[at + len(name):]

        cases = [
            # (case, archive bytes, what stderr says)
            ("truncated", data[:-1], b"damaged archive"),
            ("climbs out", renamed(b"..\\"), b"damaged archive"),
            ("question mark", renamed(b"a?b.txt"), b"damaged archive"),
            ("bar", renamed(b"a|b"), b"damaged archive"),
            ("byte 0xFF", renamed(b"a\xff"), b"damaged archive"),
            ("no character of code page 932", renamed(b"a\x85\x40"),
             b"not valid text in code page 932"),
            # 128 bytes of command: list would show one more than the stub runs.
            ("command without its NUL", data[:command] + b"C" * 128 + data[command + 128:],
             b"damaged archive: header's name or command line has no NUL"),
        ]
        for case, archive_bytes, reason in cases:
            with self.subTest(case=case):
                archive = self.tmp / ("bad-%s.exe" % case.replace(" ", "-"))
                archive.write_bytes(archive_bytes)
                for command in ("list", "verify"):
                    r = self.cli(command, self.win(archive))
                    self.assertEqual(r.returncode, 1, command)
                    self.assertIn(reason, r.stderr, command)
                    self.assertEqual(r.stdout, b"", command)
                out = self.tmp / ("out-" + archive.stem)
                r = self.cli("extract", self.win(archive), self.win(out))
                self.assertEqual(r.returncode, 1)
                self.assertIn(reason, r.stderr)
                self.assertFalse(out.exists())
        self.assertFalse(any(p.name.startswith("x") for p in self.tmp.iterdir()))

    def test_extract_refuses_a_path_past_max_path_before_making_anything(self):
        long_name = "n" * 200
        archives = {}
        for name in ("a.txt", long_name):
            source = self.tmp / ("only-" + name[:5])
            source.mkdir()
            (source / name).write_bytes(b"x")
            archives[name] = self.tmp / ("only-%s.exe" % name[:5])
            r = self.host("build", "--name", "x", "--folder", source, "--out", archives[name],
                          "--stub", self.stub)
            self.assertEqual(r.returncode, 0, r.stderr)
        base = len(self.win(self.tmp)) + 1
        cases = [
            # (case, the entry, length of the folder's full path, exit code); MAX_PATH is 260
            # with the NUL
            ("long name fits", long_name, 259 - 1 - len(long_name), 0),
            ("long name reaches MAX_PATH", long_name, 260 - 1 - len(long_name), 1),
            # the fresh file written before it, longer than the name, is reached through the
            # wide calls in the run's staging folder: only the name's own path counts
            ("short name fits", "a.txt", 259 - 1 - len("a.txt"), 0),
            ("short name reaches MAX_PATH", "a.txt", 260 - 1 - len("a.txt"), 1),
        ]
        for case, name, length, code in cases:
            with self.subTest(case=case):
                out = self.tmp / ("%d" % length).ljust(length - base, "p")
                self.assertEqual(len(self.win(out)), length)
                r = self.cli("extract", self.win(archives[name]), self.win(out))
                self.assertEqual(r.returncode, code, r.stderr.decode("cp932", "replace"))
                if code == 0:
                    self.assertEqual([p.name for p in out.iterdir()], [name])
                else:
                    self.assertEqual(r.stderr.decode("cp932").strip(),
                                     "the file's path is too long for this system: %s\\%s"
                                     % (self.win(out), name))
                    self.assertFalse(out.exists())

    def test_extract_stops_where_a_name_leads_to_a_file_or_folder_it_made(self):
        # Wine's short name of longfilename.txt is LONG~LMQ.TXT: either name opens the one
        # file. The second entry is damage: nothing of it is written, the first keeps its bytes.
        pads = [(b"pad%02d.txt" % i, b"pad") for i in range(30)]  # the first is named long before
        format1 = build_archive([(b"longfilename.txt", b"first"), *pads,
                                 (b"LONG~LMQ.TXT", b"second")], stub=self.stub.read_bytes())
        tree = self.tmp / "alias-tree"
        (tree / "c").mkdir(parents=True)
        (tree / "d").mkdir()
        (tree / "a.txt").write_bytes(b"first")
        (tree / "b.txt").write_bytes(b"second")
        built = self.host_build(tree, "alias-tree.exe", "--compress")

        def renamed(paths):
            a = Archive2(built.read_bytes())
            for index, _, path in a.entries():
                if path in paths:
                    a.set_path(index, paths[path])
            return a.put()

        cases = [
            # (case, archive, the first entry's bytes; None for a folder)
            ("format 1, a file on a file", format1, b"first"),
            ("format 2, a file on a file",
             renamed({"a.txt": "longfilename.txt", "b.txt": "LONG~LMQ.TXT"}), b"first"),
            ("format 2, a folder on a folder",
             renamed({"c": "longfilename.txt", "d": "LONG~LMQ.TXT"}), None),
        ]
        for i, (case, data, first) in enumerate(cases):
            with self.subTest(case=case):
                archive, out = self.tmp / ("alias%d.exe" % i), self.tmp / ("alias%d" % i)
                archive.write_bytes(data)
                r = self.cli("extract", self.win(archive), self.win(out))
                self.assertEqual(r.returncode, 1, r.stderr.decode("cp932", "replace"))
                self.assertEqual(r.stderr.decode("cp932").strip(),
                                 "%s: damaged archive: LONG~LMQ.TXT: the file system takes this "
                                 "name for another entry's file or folder" % self.win(archive))
                names = {p.name for p in out.iterdir()}
                self.assertIn("longfilename.txt", names)
                self.assertNotIn("LONG~LMQ.TXT", names)
                self.assertFalse([n for n in names if n.startswith("~qrv")])  # no staging left
                if first is not None:
                    self.assertEqual((out / "longfilename.txt").read_bytes(), first)

    def test_a_killed_extract_leaves_no_file_cut_short_under_its_name(self):
        # Killed while it writes a large file: the file has its name only once it is whole.
        tree = self.tmp / "killed-tree"
        tree.mkdir()
        size = 256 << 20
        with open(tree / "big.bin", "wb") as f:
            f.truncate(size)  # zeros, sparse in the source
        for option in BOTH_FORMATS:
            with self.subTest(option=option):
                archive = self.host_build(tree, "killed.exe", *option)
                out = self.tmp / "killed"
                shutil.rmtree(out, ignore_errors=True)
                proc = self.wine.start(CLI, "extract", self.win(archive), self.win(out))

                def part_written():
                    return any(p.is_file() and p.stat().st_size >= 16 << 20
                               for p in out.rglob("*"))
                self.assertTrue(self.wine.wait_for(part_written, timeout=60, step=0.002))
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait()
                self.assertEqual(proc.returncode, -signal.SIGKILL)
                if (out / "big.bin").exists():
                    self.assertEqual((out / "big.bin").stat().st_size, size)
                # The next run into the folder removes what the killed one left.
                r = self.cli("extract", self.win(archive), self.win(out))
                self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
                self.assertEqual([p.name for p in out.iterdir()], ["big.bin"])

    def test_extract_removes_the_staging_folders_of_killed_runs_that_no_program_holds(self):
        tree = self.tmp / "swept-tree"
        tree.mkdir()
        (tree / "a.txt").write_bytes(b"the entry")
        outside = self.tmp / "swept-outside"
        outside.mkdir()
        (outside / "file.part").write_bytes(b"the user's file")
        # (staging folder, what it holds: name -> bytes or a path it links to, whether it goes)
        planted = [
            ("~qrvaaaaaaaa.unpacking", {"file.part": b"cut", "~qrv0000ABCD.tmp": b"cut"}, True),
            ("~qrvbbbbbbbb.unpacking", {"file.part": b"held"}, False),   # a program holds it
            ("~qrvcccccccc.unpacking", {"file.part": outside / "file.part"}, False),  # a link
            ("~qrvdddddddd.unpacking", {"file.part": b"cut", "notes.txt": b"mine"}, False),
            ("~qrvaaaaaaaq.unpacking", {"file.part": b"only looks like one"}, False),
            ("~qrv0000ABCD.tmp", {"~qrv0000ABCD.tmp": b"not of the shape"}, False),
        ]
        for option in BOTH_FORMATS:
            with self.subTest(option=option):
                archive = self.host_build(tree, "swept.exe", *option)
                out = self.tmp / "swept"
                shutil.rmtree(out, ignore_errors=True)
                out.mkdir()
                for folder, files, _ in planted:
                    (out / folder).mkdir()
                    for name, what in files.items():
                        if isinstance(what, bytes):
                            (out / folder / name).write_bytes(what)
                        else:
                            (out / folder / name).symlink_to(what)
                (out / "~qrveeeeeeee.unpacking").symlink_to(outside, target_is_directory=True)
                let_go = self.wine.hold(out / "~qrvbbbbbbbb.unpacking" / "file.part",
                                        marks=self.tmp)
                try:
                    r = self.cli("extract", self.win(archive), self.win(out))
                finally:
                    let_go()
                self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
                kept = [f for f, _, goes in planted if not goes]
                self.assertEqual(sorted(p.name for p in out.iterdir()),
                                 sorted(kept + ["a.txt", "~qrveeeeeeee.unpacking"]))
                self.assertEqual((out / "a.txt").read_bytes(), b"the entry")
                self.assertEqual((out / "~qrvbbbbbbbb.unpacking" / "file.part").read_bytes(), b"held")
                self.assertTrue((out / "~qrvcccccccc.unpacking" / "file.part").is_symlink())
                self.assertEqual(sorted(p.name for p in (out / "~qrvdddddddd.unpacking").iterdir()),
                                 ["notes.txt"])
                self.assertEqual(sorted(p.name for p in outside.iterdir()), ["file.part"])
                self.assertEqual((outside / "file.part").read_bytes(), b"the user's file")

    def test_extract_onto_a_volume_too_small_for_the_files_writes_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        volume = self.tmp / "small-volume"
        volume.mkdir()
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "qrv-test", str(volume)]).returncode:
            self.skipTest("no tmpfs can be mounted here")
        try:
            tree = self.tmp / "two-mib"
            tree.mkdir()
            (tree / "a small one.txt").write_bytes(b"small")
            (tree / "big.bin").write_bytes(b"x" * (2 << 20))
            for option in BOTH_FORMATS:
                with self.subTest(option=option):
                    archive = self.host_build(tree, "two-mib.exe", *option)
                    out = volume / "x"
                    r = self.cli("extract", self.win(archive), self.win(out))
                    self.assertEqual(r.returncode, 1, r.stderr.decode("cp932", "replace"))
                    self.assertTrue(r.stderr.decode("cp932").startswith(
                        "not enough free space to unpack into %s: 2097157 bytes of files, "
                        % self.win(out)), r.stderr.decode("cp932", "replace"))
                    self.assertEqual(list(volume.iterdir()), [])
        finally:
            subprocess.run(["umount", str(volume)])

    def test_compressed_build_takes_its_texts_and_paths_as_utf8(self):
        # Japanese fits code page 932 but is no UTF-8 there; the emoji fits no code page at all.
        folder = self.tmp / "ソース 😀"
        (folder / "sub").mkdir(parents=True)
        (folder / "sub" / "はじめに.txt").write_bytes(b"hello" * 100)
        for case, env in (("932", JAPANESE), ("1252", LATIN)):
            with self.subTest(case):
                exe = self.tmp / ("出力 🎉 %s.exe" % case)
                host = self.tmp / ("utf8-host-%s.exe" % case)
                texts = ["--name", "日本語の名前 😀", "--cmd", "sub\\はじめに.txt", "--compress=1"]
                r = self.cli("build", "--folder", self.win(folder), "--out", self.win(exe),
                             "--stub", self.win(self.stub), *texts, env=env)
                self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
                r = self.host("build", "--folder", folder, "--out", host, "--stub", self.stub, *texts)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(exe.read_bytes(), host.read_bytes())
                listed = json.loads(self.host("list", "--json", exe).stdout)
                self.assertEqual(listed["name"], "日本語の名前 😀")
                self.assertEqual(listed["command"], "sub\\はじめに.txt")
        # Format 1 still refuses what the code page cannot hold.
        r = self.cli("build", "--folder", self.win(folder), "--out", self.win(self.tmp / "f1.exe"),
                     "--stub", self.win(self.stub), "--name", "x")
        self.assertEqual(r.returncode, 1)
        # A settings file's texts (in code page 932) reach format 2 as UTF-8.
        out = self.tmp / "設定2.exe"
        qrv = self.tmp / "s2.qrv"
        qrv.write_bytes(("設定\r\n%s\r\n%s\r\nsetup.exe\r\n" % (self.win(self.one), self.win(out)))
                        .encode("cp932"))
        r = self.cli("build", self.win(qrv), "--stub", self.win(self.stub), "--compress")
        self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
        self.assertEqual(json.loads(self.host("list", "--json", out).stdout)["name"], "設定")
        # A refused build names its files in the console's code page, as list does, not in
        # the UTF-8 that format 2 holds them in.
        twins = self.tmp / "双子"
        twins.mkdir()
        (twins / "日本語.txt").write_bytes(b"a")
        (twins / "日本語.TXT").write_bytes(b"b")
        r = self.cli("build", "--name", "x", "--folder", self.win(twins), "--out", self.win(self.tmp / "t.exe"),
                     "--stub", self.win(self.stub), "--compress", env=JAPANESE)
        self.assertEqual(r.returncode, 1)
        shown = r.stderr.decode("cp932")
        self.assertIn("同じ名前とみなされるファイルがあります", shown)
        self.assertIn("日本語.txt", shown)
        self.assertIn("日本語.TXT", shown)

    def test_limits_are_counted_in_code_page_932(self):
        out = self.tmp / "limit.exe"
        base = ["build", "--folder", self.win(self.one), "--out", self.win(out),
                "--stub", self.win(self.stub)]
        r = self.cli(*base, "--name", "ア" * 31 + "x")  # 63 bytes in code page 932
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(text_field(parse(out.read_bytes())[0], 0, 64), ("ア" * 31 + "x").encode("cp932"))
        r = self.cli(*base, "--name", "ア" * 32)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"64 bytes", r.stderr)
        r = self.cli(*base, "--name", "n", "--cmd", "ア" * 64)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"128 bytes", r.stderr)

    def test_code_page_is_the_systems(self):
        r = self.cli("list", self.win(self.stub), "--codepage", "1252")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"(932)", r.stderr)
        # The prefix was made under ja_JP; one process under en_US still gets 1252.
        r = self.cli("list", self.win(self.stub), "--codepage", "932", env=LATIN)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"(1252)", r.stderr)
        r = self.cli("verify", self.win(self.stub), "--codepage", "932")
        self.assertEqual(r.returncode, 1)  # accepted; the stub alone is no archive

    def test_settings_file(self):
        out = self.tmp / "設定.exe"
        qrv = self.tmp / "s.qrv"
        qrv.write_bytes(("設定\r\n%s\r\n%s\r\nsetup.exe\r\n" % (self.win(self.one), self.win(out)))
                        .encode("cp932"))
        r = self.cli("build", self.win(qrv), "--stub", self.win(self.stub))
        self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
        header, entries = parse(out.read_bytes())
        self.assertEqual(text_field(header, 0, 64), "設定".encode("cp932"))
        self.assertEqual(text_field(header, 64, 128), b"setup.exe")
        self.assertEqual([n for n, _ in entries], [NAMES[0].encode("cp932")])

    def lost_case_output(self, stem):
        """A folder holding one old archive; returns (folder, archive)."""
        outdir = self.tmp / stem
        outdir.mkdir()
        old = outdir / "old.exe"
        old.write_bytes(b"the previous archive")
        return outdir, old

    def assert_nothing_written(self, outdir, old, says):
        self.assertEqual(old.read_bytes(), b"the previous archive", says)
        self.assertEqual([p.name for p in outdir.iterdir()], ["old.exe"], says)

    def test_texts_the_code_page_cannot_hold_are_refused_by_option(self):
        outdir, old = self.lost_case_output("lost-texts")
        ascii = self.tmp / "ascii"
        ascii.mkdir()
        (ascii / "a.txt").write_bytes(b"a")
        qrv = self.tmp / "テスト.qrv"
        qrv.write_bytes(("n\r\n%s\r\n%s\r\n\r\n" % (self.win(ascii), self.win(old))).encode("cp932"))
        options = {"--name": "n", "--folder": self.win(ascii), "--out": self.win(old),
                   "--stub": self.win(self.stub)}

        def build(**values):
            given = dict(options, **{"--" + k: v for k, v in values.items()})
            return [x for kv in given.items() for x in kv]

        def shown(text):
            return text.replace("テスト", TESUTO)

        folder, out = self.win(self.tmp / "テスト"), self.win(outdir / "テスト.exe")
        cases = [
            # (locale, arguments after "build", what stderr says before "cannot be written in ...")
            (LATIN, build(name="テスト"), "--name: " + TESUTO),
            (LATIN, ["--name=テスト"] + build()[2:], "--name: " + TESUTO),
            # No best-fit look-alike: Ā is not A.
            (LATIN, build(name="Āpp"), "--name: <U+0100>pp"),
            (LATIN, build(cmd="テスト.exe /s"), "--cmd: %s.exe /s" % TESUTO),
            (LATIN, build(folder=folder), "--folder: " + shown(folder)),
            (LATIN, build(out=out), "--out: " + shown(out)),
            (LATIN, [self.win(qrv), "--stub", self.win(self.stub)], "argument: " + shown(self.win(qrv))),
            (JAPANESE, build(name="café"), "--name: caf<U+00E9>"),
        ]
        for env, argv, says in cases:
            says += " cannot be written in code page %d" % (1252 if env is LATIN else 932)
            with self.subTest(says):
                r = self.cli("build", *argv, env=env)
                self.assertEqual(r.stderr.decode("cp932").strip(), says)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assert_nothing_written(outdir, old, says)
        # What code page 1252 holds is written in it.
        r = self.cli("build", *build(cmd="café.exe"), env=LATIN)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(text_field(parse(old.read_bytes())[0], 64, 128), b"caf\xe9.exe")

    def test_file_names_the_code_page_cannot_hold_stop_the_build(self):
        outdir, old = self.lost_case_output("lost-names")
        cases = [
            (LATIN, "テスト.txt", TESUTO + ".txt"),
            # Beside the file its best-fit look-alike would name.
            (LATIN, "Ālpha.txt", "<U+0100>lpha.txt"),
            (JAPANESE, "café.txt", "caf<U+00E9>.txt"),
        ]
        for i, (env, name, shown) in enumerate(cases):
            folder = self.tmp / ("lost-names-%d" % i)
            folder.mkdir()
            for n in ("a.txt", "Alpha.txt", name):
                (folder / n).write_bytes(n.encode())
            # Under en_US the message is in English; the file is named with its folder.
            message = ("a file name cannot be written in the archive's code page"
                       if env is LATIN else "ファイル名が、アーカイブの文字コードで表せません")
            says = "%s: %s\\%s" % (message, self.win(folder), shown)
            with self.subTest(says):
                r = self.cli("build", "--name", "n", "--folder", self.win(folder), "--out",
                             self.win(old), "--stub", self.win(self.stub), env=env)
                self.assertEqual(r.stderr.decode("cp932").strip(), says)
                self.assertEqual(r.returncode, 1)
                self.assert_nothing_written(outdir, old, says)
        # Names that code page 1252 holds are stored in it.
        folder = self.tmp / "latin-names"
        folder.mkdir()
        (folder / "naïve.txt").write_bytes(b"n")
        r = self.cli("build", "--name", "n", "--folder", self.win(folder), "--out", self.win(old),
                     "--stub", self.win(self.stub), env=LATIN)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([n for n, _ in parse(old.read_bytes())[1]], [b"na\xefve.txt"])

    def hold(self, path):
        """Has another program hold `path` open without sharing; returns a function that ends it."""
        return self.wine.hold(path)

    def test_build_faults_leave_the_old_archive_and_no_temporary_file(self):
        folder = self.tmp / "faults"
        folder.mkdir()
        (folder / "a.txt").write_bytes(b"a" * 70000)
        (folder / "b.txt").write_bytes(b"b")
        outdir = self.tmp / "faults-out"
        outdir.mkdir()
        old = outdir / "old.exe"
        old.write_bytes(b"the previous archive")
        big = folder / "big.bin"

        def too_large():
            with open(big, "wb") as f:  # sparse: only its length is looked at
                f.truncate(1 << 31)
            return big.unlink

        cases = [
            # (the message with its file, whether the system's reason follows, the fault)
            # The copy stops at a file in use: the temporary archive is removed.
            ("入力ファイルがオープンできません: %s\\a.txt" % self.win(folder), True,
             lambda: self.hold(folder / "a.txt")),
            ("出力ファイルがオープンできません: %s" % self.win(old), True, lambda: self.hold(old)),
            ("入力ファイルが、大きすぎます: %s\\big.bin" % self.win(folder), False, too_large),
            ("対象となるフォルダが、オープンできません: %s" % self.win(self.tmp / "no such folder"),
             True, None),
        ]
        for says, reason, fault in cases:
            undo = fault() if fault else None
            source = folder if fault else self.tmp / "no such folder"
            r = self.cli("build", "--name", "n", "--folder", self.win(source), "--out", self.win(old),
                         "--stub", self.win(self.stub))
            if undo:
                undo()
            self.assertEqual(r.returncode, 1, says)
            err = r.stderr.decode("cp932", "replace").strip()
            if reason:
                self.assertTrue(err.startswith(says + ": "), err)
                self.assertGreater(len(err), len(says) + 2, err)
            else:
                self.assertEqual(err, says)
            self.assertEqual(r.stdout, b"", says)
            self.assertEqual(old.read_bytes(), b"the previous archive", says)
            self.assertEqual([p.name for p in outdir.iterdir()], ["old.exe"], says)
            self.assertEqual(sorted(p.name for p in folder.iterdir()), ["a.txt", "b.txt"], says)

    def test_a_build_removes_the_leftovers_of_killed_builds_that_no_program_holds(self):
        outdir = self.tmp / "leftovers"
        outdir.mkdir()
        (outdir / "~qrv0000ABCD.quorvane-build.tmp").write_bytes(b"killed")
        held = outdir / "~qrv0000ABCE.quorvane-build.tmp"
        target = self.tmp / "leftovers-target.txt"
        target.write_bytes(b"the user's file")
        (outdir / "~qrv0000ABCF.quorvane-build.tmp").symlink_to(target)
        others = ["~qrv0000ABCD.tmp", "~qrv0000abcd.quorvane-build.tmp", "keep.txt"]
        for name in others + [held.name]:
            (outdir / name).write_bytes(name.encode())
        # A running build's archive: open, shared for reading and writing but not for deletion.
        let_go = self.wine.hold(held, "rw", marks=self.tmp)
        try:
            r = self.cli("build", "--name", "n", "--folder", self.win(self.one), "--out",
                         self.win(outdir / "out.exe"), "--stub", self.win(self.stub))
        finally:
            let_go()
        self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
        self.assertEqual(sorted(p.name for p in outdir.iterdir()),
                         sorted(others + [held.name, "~qrv0000ABCF.quorvane-build.tmp", "out.exe"]))
        self.assertEqual(held.read_bytes(), held.name.encode())
        self.assertEqual(target.read_bytes(), b"the user's file")
        # Once no program holds it, the next build removes it too.
        r = self.cli("build", "--name", "n", "--folder", self.win(self.one), "--out",
                     self.win(outdir / "out.exe"), "--stub", self.win(self.stub))
        self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
        self.assertFalse(held.exists())
        self.assertEqual(target.read_bytes(), b"the user's file")

    def test_output_inside_the_source_folder_is_not_packed_into_itself(self):
        folder = self.tmp / "inside"
        folder.mkdir()
        (folder / "a.txt").write_bytes(b"a")
        qrv = self.tmp / "inside.qrv"
        # A relative archive path lands inside the source folder, as in the window program.
        qrv.write_bytes(("n\r\n%s\r\nself.exe\r\n\r\n" % self.win(folder)).encode("cp932"))
        for _ in range(2):
            r = self.cli("build", self.win(qrv), "--stub", self.win(self.stub))
            self.assertEqual(r.returncode, 0, r.stderr.decode("cp932", "replace"))
            self.assertEqual([n for n, _ in parse((folder / "self.exe").read_bytes())[1]], [b"a.txt"])
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["a.txt", "self.exe"])
        # A file of the folder that is no archive is never replaced by one.
        (folder / "notes.txt").write_bytes(b"my notes\r\n")
        r = self.cli("build", "--name", "n", "--folder", self.win(folder),
                     "--out", self.win(folder / "notes.txt"), "--stub", self.win(self.stub))
        self.assertEqual(r.returncode, 1)
        self.assertIn("出力ファイルが、アーカイブではありません".encode("cp932"), r.stderr)
        self.assertEqual((folder / "notes.txt").read_bytes(), b"my notes\r\n")
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["a.txt", "notes.txt", "self.exe"])

    def test_a_directory_too_large_for_memory_is_refused_without_a_crash(self):
        # Sparse files whose header claims a directory of nearly their whole length: one above
        # what a 32-bit program can ask for at all, one that its memory cannot hold.
        for size in (3 << 30, (1 << 31) - 4096):
            archive = self.tmp / ("huge-%d.exe" % size)
            with open(archive, "wb") as f:
                f.write(b"MZ" + b"\0" * 14)
                f.write(b"\0" * 196 + struct.pack("<I", size - 16 - 200 - 8))
                f.seek(size - 8)
                f.write(b"QRVA" + struct.pack("<I", 16))
            for command in ("list", "verify", "extract"):
                out = self.tmp / "huge-out"
                extra = [self.win(out)] if command == "extract" else []
                r = self.cli(command, self.win(archive), *extra)
                self.assertEqual(r.returncode, 1, (size, command, r.stderr))
                self.assertIn(b"does not fit in memory", r.stderr, (size, command))
                self.assertFalse(out.exists())
            # Nor is an extractor image or a settings file of that length a crash.
            r = self.cli("build", "--name", "n", "--folder", self.win(self.one),
                         "--out", self.win(self.tmp / "huge-stub.exe"), "--stub", self.win(archive))
            self.assertEqual(r.returncode, 1, (size, r.stderr))
            self.assertIn(b"cannot read the extractor image", r.stderr)
            r = self.cli("build", self.win(archive))
            self.assertEqual(r.returncode, 1, (size, r.stderr))
            self.assertIn(b"cannot read the settings file", r.stderr)
            archive.unlink()

    @unittest.skipUnless(STUB.exists(), "the extractor is not built")
    def test_built_in_extractor_image(self):
        out = self.tmp / "builtin.exe"
        r = self.cli("build", "--name", "n", "--folder", self.win(self.one), "--out", self.win(out))
        self.assertEqual(r.returncode, 0, r.stderr)
        data, stub = out.read_bytes(), STUB.read_bytes()
        self.assertEqual(data[:len(stub)], stub)
        self.assertEqual(struct.unpack("<I", data[-4:])[0], len(stub))
        r = self.host("build", "--name", "n", "--folder", self.one, "--out", self.tmp / "builtin-host.exe")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((self.tmp / "builtin-host.exe").read_bytes(), data)

    def test_dlls_are_searched_for_in_the_system_folder_only(self):
        # The command line loads no system library by name after its start, so no planted DLL
        # can show it under Wine: Wine's call log shows the search set.
        r = self.cli("--version", env={"WINEDEBUG": "+relay"})
        self.assertEqual(r.returncode, 0)
        self.assertTrue(winelib.sets_system_dll_search(r.stderr))


if __name__ == "__main__":
    unittest.main()
