"""The extractor stub under Wine: extraction, the command it starts, every failure it reports.

Archives are put together here byte by byte (stub, header, directory, data, trailer), so that
damaged and hostile ones are as easy to make as sound ones. The helpers at the top are shared
with the other stub test modules.
"""

import os
import pathlib
import re
import resource
import shutil
import signal
import struct
import subprocess
import unittest

import winelib

STUB = winelib.win_exe("extractor/ostrel.exe")
RECORDER = winelib.win_exe("tests/wine/recorder.exe")
SHORT_PATH = winelib.win_exe("tests/wine/short_path.exe")
PLANTED = winelib.win_exe("tests/wine/planted.dll")
CP = "cp932"
MAX_PATH = 260  # characters, the NUL included
# What a run leaves in the extraction folder when it is killed: its staging folder, with the
# file it was writing.
STAGING = re.compile(r"~qrv[a-p]{8}\.unpacking(/file\.part)?")


def _bytes(text):
    return text if isinstance(text, bytes) else text.encode(CP)


def entry_text(size, name):
    return b"%10d %s" % (size, _bytes(name))


def build_archive(entries, app="テスト", command="", *, stub=None, directory=None,
                  directory_length=None, header_offset=None, data=None):
    """The bytes of an archive. entries: (name, bytes) pairs. The keyword arguments replace a
    part by hand, for damaged archives."""
    image = (stub if stub is not None else STUB.read_bytes())
    header = bytearray(200)
    app_b, cmd_b = _bytes(app), _bytes(command)
    header[0:len(app_b)] = app_b
    header[64:64 + len(cmd_b)] = cmd_b
    if directory is None:
        directory = b"".join(entry_text(len(d), n) + b"\0" for n, d in entries) + b"\0"
    struct.pack_into("<II", header, 192, len(entries),
                     len(directory) if directory_length is None else directory_length)
    if data is None:
        data = b"".join(d for _, d in entries)
    offset = len(image) if header_offset is None else header_offset
    return image + bytes(header) + directory + data + b"QRVA" + struct.pack("<I", offset)


def read_records(path):
    """The records of recorder.exe: a list of dicts with exe, cwd and args."""
    if not path.exists():
        return []
    records, current = [], None
    for line in path.read_bytes().decode(CP).splitlines():
        key, _, value = line.partition(" ")
        if key == "exe":
            current = {"exe": value, "args": []}
        elif key == "cwd":
            current["cwd"] = value
        elif key == "arg":
            current["args"].append(value)
        elif key == "file":
            current.setdefault("files", []).append(value)
        elif key == "end":
            records.append(current)
    return records


def tree(root):
    """Every path below root (relative), for 'nothing else was written' checks."""
    return sorted(str(p.relative_to(root)) for p in pathlib.Path(root).rglob("*"))


class StubCase(winelib.WineCase):
    """Runs archives from a download folder inside the prefix (C:\\dl)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.download = cls.wine.drive_c / "dl"
        cls.download.mkdir()

    def place(self, name, archive, folder=None):
        path = (folder or self.download) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(archive)
        return path

    def folder_of(self, archive_name):
        return self.wine.temp_dir / ("by " + archive_name)

    def record_file(self, tag):
        path = self.wine.drive_c / ("record-%s.txt" % tag)
        if path.exists():
            path.unlink()
        return path

    def run_all(self, paths, record, env=None, envs=None):
        """Runs the archives side by side, from the download folder as working directory;
        returns their exit codes (0 to 255) in order, once every program they started has
        ended as well. envs: one more environment per archive (a QRV_RECORD there wins)."""
        env = {"QRV_RECORD": self.wine.to_win(record), **(env or {})}
        procs = [self.wine.start(self.wine.to_win(p), cwd=self.download,
                                 env={**env, **(envs[i] if envs else {})})
                 for i, p in enumerate(paths)]
        codes = [p.wait(timeout=120) for p in procs]
        self.wine.wait_for(lambda: not self.wine.windows_programs(), timeout=60)
        return codes

    def run_one(self, path, record, env=None):
        return self.run_all([path], record, env)[0]

    def set_temp(self, win_path):
        """Makes win_path the temporary folder of every program started from now on (Wine
        takes TEMP and TMP from the user's environment in the registry, not from Unix)."""
        for name in ("TEMP", "TMP"):
            r = self.wine.run("reg", "add", "HKCU\\Environment", "/v", name, "/d", win_path, "/f")
            self.assertEqual(r.returncode, 0, r)

    def short_path(self, path):
        r = self.wine.run(SHORT_PATH, self.wine.to_win(path))
        self.assertEqual(r.returncode, 0, r)
        return r.stdout.decode(CP)

    def short_name(self, name, folder=False):
        """The 8.3 name Wine gives a file (or folder) called `name` (made in a scratch folder
        of the prefix to be asked)."""
        scratch = self.wine.drive_c / "short names"
        path = scratch / name
        scratch.mkdir()
        if folder:
            path.mkdir()
        else:
            path.write_bytes(b"")
        short = self.short_path(path).rsplit("\\", 1)[-1]
        shutil.rmtree(scratch)
        self.assertNotEqual(short.lower(), name.lower())
        return short

    @classmethod
    def small_drive(cls, letter, size):
        """A tmpfs of `size` bytes, mounted and made the prefix's drive `letter` (as C:\\ is
        drive_c); its Unix folder, unmounted when the class ends. Mounting needs root: the
        class is skipped without it."""
        folder = winelib.tmpdir("qrv-drive-")
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", str(folder)],
                           capture_output=True)
        if r.returncode != 0:
            raise unittest.SkipTest("a small volume needs a tmpfs mounted (root): %s" %
                                    r.stderr.decode(errors="replace").strip())
        cls.addClassCleanup(subprocess.run, ["umount", "-l", str(folder)], check=False)
        (cls.wine.prefix / "dosdevices" / (letter + ":")).symlink_to(folder)
        return folder

    def kill_while_writing(self, argv, folder, size):
        """Starts a Windows program (argv) and kills its process (SIGKILL) once a file below
        `folder` holds more than 64 KiB (more than the small entries beside the large one) and
        less than `size` bytes; returns that file's path relative to `folder`."""
        proc = self.wine.start(*argv, cwd=self.download)
        seen = None
        while seen is None and proc.poll() is None:
            try:
                for p in folder.rglob("*"):
                    if p.is_file() and 65536 < p.stat().st_size < size:
                        seen = str(p.relative_to(folder))
                        proc.kill()
                        break
            except OSError:  # the folder changed while it was read
                pass
        proc.wait(timeout=120)
        self.wine.wait_for(lambda: not self.wine.windows_programs(), timeout=60)
        self.assertIsNotNone(seen, "the run ended before it could be killed while writing")
        return seen

    def assert_whole_or_staged(self, folder, entries):
        """Every entry's path below `folder` holds the whole entry (entries: path -> bytes, or
        None for a folder) or nothing; anything else is a staging folder or its file."""
        for rel in tree(folder):
            with self.subTest(path=rel):
                if rel not in entries:
                    self.assertRegex(rel, STAGING)
                elif entries[rel] is not None:
                    self.assertEqual((folder / rel).stat().st_size, len(entries[rel]))
                    self.assertEqual((folder / rel).read_bytes(), entries[rel])

    def check_leftovers_go(self, run, folder, entries):
        """The next run into `folder` (run() gives its exit code) unpacks everything and
        removes the staging folders that nothing holds, a killed run's and a planted one; one
        whose file a program holds stays, and so does a folder that only looks like one."""
        stale, held, other = (folder / n for n in ("~qrvaaaaaaaa.unpacking",
                                                   "~qrvbbbbbbbb.unpacking",
                                                   "~qrvaaaaaaaq.unpacking"))
        for p in (stale, held, other):
            p.mkdir()
            (p / "file.part").write_bytes(b"cut short")
        let_go = self.wine.hold(held / "file.part", marks=self.wine.drive_c)
        try:
            code = run()
        finally:
            let_go()
        self.assertEqual(code, 0)
        kept = [p.name for p in (held, other)]
        self.assertEqual(tree(folder), sorted(list(entries) + kept +
                                              [n + "/file.part" for n in kept]))
        for rel, data in entries.items():
            if data is not None:
                self.assertEqual((folder / rel).read_bytes(), data, rel)


class ExtractTest(StubCase):

    def test_files_come_out_byte_equal_and_the_command_runs_in_the_folder(self):
        entries = [
            ("empty.bin", b""),
            ("one.bin", b"\x5c"),
            ("piece.bin", bytes(range(256)) * 256),            # 65,536: one piece
            ("piece+1.bin", os.urandom(65537)),                 # 65,536 then 1
            ("two pieces.bin", os.urandom(131072)),             # 65,536 then 65,536
            ("日本語のファイル.txt", "表示".encode(CP)),        # 表 is 95 5C
            ("  spaced name .txt", b"spaces"),
            ("run.exe", RECORDER.read_bytes()),
        ]
        record = self.record_file("main")
        # ソ is 83 5C: the folder's name must keep it.
        path = self.place("ソフト.exe", build_archive(
            entries, command='run.exe alpha "beta gamma"'))
        self.assertEqual(self.run_one(path, record), 0)

        folder = self.folder_of("ソフト.exe")
        self.assertTrue(folder.is_dir(), tree(self.wine.temp_dir))
        self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(n for n, _ in entries))
        for name, data in entries:
            self.assertEqual((folder / name).read_bytes(), data, name)
        records = read_records(record)
        self.assertEqual(len(records), 1, records)
        win_folder = self.wine.to_win(folder)
        self.assertEqual(records[0]["exe"].lower(), (win_folder + "\\run.exe").lower())
        self.assertEqual(records[0]["cwd"].lower(), win_folder.lower())
        self.assertEqual(records[0]["args"], ["alpha", "beta gamma"])
        self.assertFalse({n for n, _ in entries} & set(tree(self.download)))

    def test_second_run_replaces_same_names_and_keeps_the_rest(self):
        # What a reused folder holds at an entry's name: the entry's bytes land at the name
        # itself, never through a link into another file.
        users = self.wine.temp_dir.parent
        entries = [(n, b"archived " + n.encode()) for n in
                   ("a.txt", "b.txt", "sym.txt", "hard.txt", "dangling.txt")]
        path = self.place("again.exe", build_archive(entries))
        record = self.record_file("again")
        self.assertEqual(self.run_one(path, record), 0)
        folder = self.folder_of("again.exe")
        plain = folder / "a.txt"
        plain.write_bytes(b"changed by the user, longer than before")
        (folder / "mine.txt").write_bytes(b"kept")
        sym_target, hard_target = users / "sym-target.txt", users / "hard-target.txt"
        sym_target.write_bytes(b"the user's own file")
        hard_target.write_bytes(b"the user's other file")
        (folder / "sym.txt").unlink()
        (folder / "sym.txt").symlink_to(sym_target)
        (folder / "hard.txt").unlink()
        os.link(hard_target, folder / "hard.txt")
        (folder / "dangling.txt").unlink()
        (folder / "dangling.txt").symlink_to(users / "created.txt")
        plain_inode = plain.stat().st_ino
        self.assertEqual(self.run_one(path, record), 0)
        for name, data in entries:
            with self.subTest(name=name):
                self.assertFalse((folder / name).is_symlink())
                self.assertEqual((folder / name).read_bytes(), data)
                self.assertEqual((folder / name).stat().st_nlink, 1)
        # Even a plain file with one link is replaced by another file, never rewritten in place.
        self.assertNotEqual(plain.stat().st_ino, plain_inode)
        self.assertEqual(sym_target.read_bytes(), b"the user's own file")
        self.assertEqual(hard_target.read_bytes(), b"the user's other file")
        self.assertFalse((users / "created.txt").exists())
        self.assertEqual((folder / "mine.txt").read_bytes(), b"kept")
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         sorted([n for n, _ in entries] + ["mine.txt"]))

    def test_a_second_run_never_cuts_a_file_that_the_first_runs_command_reads(self):
        # The first run's program reads a large unpacked file, shared for writing as the C
        # runtime's fopen shares it; the archive, rebuilt at its name, runs again.
        first, second = os.urandom(3 << 20), os.urandom(3 << 20)
        path = self.place("held.exe", build_archive([("big.bin", first), ("b.txt", b"b")]))
        record = self.record_file("held")
        self.assertEqual(self.run_one(path, record), 0)
        folder = self.folder_of("held.exe")
        big = folder / "big.bin"
        inode = big.stat().st_ino
        path.write_bytes(build_archive([("big.bin", second), ("b.txt", b"b")]))
        let_go = self.wine.hold(big, "rw", marks=self.wine.drive_c)
        try:
            code = self.run_one(path, record)
        finally:
            let_go()
        self.assertEqual(code, 250)  # -6
        self.assertEqual(big.stat().st_ino, inode)
        self.assertEqual(big.read_bytes(), first)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["b.txt", "big.bin"])
        # Let go, the same run replaces it.
        self.assertEqual(self.run_one(path, record), 0)
        self.assertEqual(big.read_bytes(), second)

    def test_no_dll_is_taken_from_beside_the_archive(self):
        # Wine's own libraries stand in for the system's; told to prefer a DLL found on the
        # search path, the window system loads a theme library by name once a window is made.
        mark = self.wine.drive_c / "planted.txt"
        shutil.copy(PLANTED, self.download / "uxtheme.dll")
        env = {"WINEDLLOVERRIDES": "uxtheme=n,b", "QRV_PLANT_MARK": self.wine.to_win(mark)}
        try:
            for case, archive in (("sound", build_archive([("a.txt", b"a")])),
                                  ("damaged", STUB.read_bytes())):
                with self.subTest(case=case):
                    path = self.place("plant-%s.exe" % case, archive)
                    code = self.run_one(path, self.record_file("plant"), env)
                    self.assertEqual(code, 0 if case == "sound" else 254)
                    self.assertFalse(mark.exists())
        finally:
            (self.download / "uxtheme.dll").unlink()

    def test_empty_command_starts_nothing(self):
        for command in ("", "   "):
            with self.subTest(command=command):
                name = "empty%d.exe" % len(command)
                record = self.record_file("empty")
                path = self.place(name, build_archive([("run.exe", RECORDER.read_bytes())],
                                                      command=command))
                self.assertEqual(self.run_one(path, record), 0)
                self.assertTrue((self.folder_of(name) / "run.exe").exists())
                self.assertEqual(read_records(record), [])

    def test_a_directory_with_no_entries_still_makes_the_folder_and_runs(self):
        # The command names a program of the system folder, found by the search.
        record = self.record_file("none")
        shutil.copy(RECORDER, self.wine.windows_dir / "system32" / "qrvrec.exe")
        path = self.place("none.exe", build_archive([], command="qrvrec.exe x"))
        self.assertEqual(self.run_one(path, record), 0)
        self.assertTrue(self.folder_of("none.exe").is_dir())
        records = read_records(record)
        self.assertEqual([r["args"] for r in records], [["x"]])
        self.assertTrue(records[0]["exe"].lower().endswith("system32\\qrvrec.exe"))
        self.assertEqual(records[0]["cwd"].lower(), self.wine.to_win(self.folder_of("none.exe")).lower())

    def check_started(self, cases, envs=None):
        """Runs one archive per case (name, archive bytes, folder, program, arguments) side by
        side; each starts `program` (a Windows path) with `arguments`, or with program None
        nothing at all and ends with -8 (248)."""
        paths = [self.place(name, archive, folder) for name, archive, folder, _, _ in cases]
        records = [self.record_file(name) for name, _, _, _, _ in cases]
        envs = [{"QRV_RECORD": self.wine.to_win(r), **(e or {})}
                for r, e in zip(records, envs or [None] * len(cases))]
        codes = self.run_all(paths, records[0], envs=envs)
        for (name, _, _, program, arguments), record, code in zip(cases, records, codes):
            with self.subTest(case=name):
                runs = read_records(record)
                if program is None:
                    self.assertEqual((code, runs), (248, []))
                else:
                    self.assertEqual(code, 0)
                    self.assertEqual([(r["exe"].lower(), r["args"]) for r in runs],
                                     [(program.lower(), arguments)])

    def test_a_program_planted_beside_the_archive_is_never_run(self):
        # setup.exe sits beside the archive, whose folder is also on the search path, under one
        # spelling or another. A command that names it by its absolute path is the author's
        # choice (setup.exe beside data.exe), under whatever spelling: it starts as written.
        rec = RECORDER.read_bytes()
        planted = self.wine.drive_c / "plant"
        long_named = self.wine.drive_c / "Planted Files"
        for folder in (planted, long_named):
            self.place("setup.exe", rec, folder)
        link = self.wine.drive_c / "plantlink"
        link.symlink_to(planted)
        short = self.short_path(long_named)
        self.assertNotIn(" ", short)
        z_spelling = "Z:" + str(planted).replace("/", "\\")
        readme = [("readme.txt", b"x")]
        cases = [
            # (archive, its folder, search path, entries, command, program run or None)
            ("missing.exe", planted, self.wine.to_win(planted), readme, "setup.exe /q", None),
            ("carried.exe", planted, self.wine.to_win(planted), [("setup.exe", rec)],
             "setup.exe /q", "setup.exe"),
            # A quoted program name with a space in it.
            ("spaced.exe", planted, self.wine.to_win(planted), [("my setup.exe", rec)],
             '"my setup.exe" /q', "my setup.exe"),
            ("z-path.exe", planted, z_spelling, readme, "setup.exe /q", None),
            ("link-path.exe", planted, self.wine.to_win(link), readme, "setup.exe /q", None),
            ("short-path.exe", long_named, short, readme, "setup.exe /q", None),
            ("absolute.exe", planted, None, readme, self.wine.to_win(planted) + "\\setup.exe /q",
             self.wine.to_win(planted) + "\\setup.exe"),
            ("quoted-absolute.exe", long_named, None, readme,
             '"%s\\setup.exe" /q' % self.wine.to_win(long_named),
             self.wine.to_win(long_named) + "\\setup.exe"),
            ("z-absolute.exe", planted, None, readme, z_spelling + "\\setup.exe /q",
             z_spelling + "\\setup.exe"),
            ("link-absolute.exe", planted, None, readme,
             self.wine.to_win(link) + "\\setup.exe /q", self.wine.to_win(link) + "\\setup.exe"),
            # An absolute path to a program that is not there starts nothing.
            ("absolute-missing.exe", planted, None, readme,
             self.wine.to_win(planted) + "\\gone.exe /q", None),
        ]
        self.check_started(
            [(name, build_archive(entries, command=command), folder,
              program if program is None or ":" in program
              else self.wine.to_win(self.folder_of(name) / program), ["/q"])
             for name, folder, _, entries, command, program in cases],
            [{"WINEPATH": path} if path else None for _, _, path, _, _, _ in cases])

    def test_the_program_is_found_as_the_system_finds_it_and_never_above_the_folder(self):
        rec = RECORDER.read_bytes()
        installed = self.wine.drive_c / "Program Files" / "Rec Dir" / "rec.exe"
        self.place(installed.name, rec, installed.parent)
        installed = self.wine.to_win(installed)
        # Programs one and two folders above the extraction folder: in the temporary folder and
        # in the user's folder.
        self.place("x.exe", rec, self.wine.temp_dir)
        self.place("x.exe", rec, self.wine.temp_dir.parent)
        carried = [("run.exe", rec)]
        cases = [
            # (archive, entries, command, program run or None (a name in the folder), arguments)
            ("blanks.exe", [], installed + ' hello "two words"', installed,
             ["hello", "two words"]),
            ("blanks-no-ext.exe", [], installed[:-4] + " hello", installed, ["hello"]),
            ("inside.exe", carried, ".\\run.exe a", "run.exe", ["a"]),
            ("up.exe", carried, "..\\x.exe a", None, None),
            ("up-quoted.exe", carried, '"..\\x.exe" a', None, None),
            ("up-slash.exe", carried, "../x.exe a", None, None),
            ("up-two.exe", carried, "..\\..\\x.exe a", None, None),
            ("down-up-two.exe", carried, "sub\\..\\..\\x.exe a", None, None),
            ("down-up-two-slash.exe", carried, "sub/../../x.exe a", None, None),
        ]
        self.check_started(
            [(name, build_archive(entries, command=command), None,
              program if program is None or ":" in program
              else self.wine.to_win(self.folder_of(name) / program), arguments)
             for name, entries, command, program, arguments in cases])

# Hostile and damaged archives: (case, archive bytes made from a sound one). Each case carries a
# sound first entry and a command, so that "nothing written, nothing started" can show.

def _hostile_cases(recorder):
    good = [("first.txt", b"first"), ("run.exe", recorder)]
    stub = STUB.read_bytes()
    cmd = "run.exe hostile"

    def with_name(name):
        return build_archive(good + [(name, b"evil")], command=cmd)

    sound = build_archive(good, command=cmd)
    directory = b"".join(entry_text(len(d), n) + b"\0" for n, d in good) + b"\0"
    data = b"".join(d for _, d in good)
    return [
        ("stub alone", stub),
        ("dotdot", with_name("..\\x")),
        ("drive", with_name("C:\\x")),
        ("unc", with_name("\\\\host\\share\\x")),
        ("slash", with_name("a/b")),
        ("device", with_name("CON")),
        ("device with extension", with_name("nul.txt")),
        ("stream", with_name("x:stream")),
        ("dot", with_name("..")),
        ("question mark", with_name("a?b.txt")),
        ("300-byte name", with_name("n" * 300)),
        ("no text of code page 932", with_name(b"a\xff.txt")),
        ("a name Windows takes for first.txt", with_name("FIRST.TXT")),
        ("full-width names Windows takes for one",
         build_archive(good + [(b"\x82\x81", b"a"), (b"\x82\x60", b"A")], command=cmd)),
        ("directory without its end",
         build_archive(good, command=cmd, directory=directory[:-1])),
        ("directory past the end",
         build_archive(good, command=cmd, directory_length=len(directory) + len(data) + 100)),
        ("size sum past the end", build_archive(good, command=cmd, data=data[:-1])),
        ("size sum short of the end", build_archive(good, command=cmd, data=data + b"!")),
        ("entry text too short",
         build_archive(good, command=cmd, directory=b"        1 \0" + directory)),
        ("size field with a sign",
         build_archive(good, command=cmd, directory=b"        -5 x\0" + directory)),
        ("header offset past the end", build_archive(good, command=cmd,
                                                     header_offset=len(sound) + 10)),
        ("junk behind the trailer", sound + b"junk"),
        ("truncated", sound[:len(stub) + 150]),
    ]


class HostileTest(StubCase):

    def test_damaged_and_hostile_archives_write_nothing_and_start_nothing(self):
        before_c = tree(self.wine.drive_c / "users")
        root_before = sorted(p.name for p in self.wine.drive_c.iterdir())
        cases = _hostile_cases(RECORDER.read_bytes())
        paths = [self.place("hostile%02d.exe" % i, archive) for i, (_, archive) in enumerate(cases)]
        record = self.record_file("hostile")
        codes = self.run_all(paths, record)
        for (case, _), path, code in zip(cases, paths, codes):
            with self.subTest(case=case):
                self.assertEqual(code, 254)   # -2
                self.assertFalse(self.folder_of(path.name).exists())
        self.assertEqual(read_records(record), [])
        self.assertEqual(tree(self.wine.drive_c / "users"), before_c)
        self.assertEqual(sorted(p.name for p in self.wine.drive_c.iterdir()), root_before)
        self.assertEqual(tree(self.download), sorted(p.name for p in paths))


class FailureTest(StubCase):
    """The failures past the check: each stops with its notice and code, starts nothing."""

    def test_each_failure_has_its_own_code(self):
        run = RECORDER.read_bytes()
        entries = [("a.txt", b"a"), ("b.txt", b"b"), ("run.exe", run)]
        archive = build_archive(entries, command="run.exe")
        temp = self.wine.temp_dir
        # The extraction folder's name is taken by a file: it cannot be made or entered.
        (temp / "by blocked.exe").write_bytes(b"")
        # An output file cannot be created: a folder of that name stands in the way.
        (temp / "by nowrite.exe" / "b.txt").mkdir(parents=True)
        # The program's own path is MAX_PATH characters or longer.
        deep = self.download / "d" / ("x" * 120) / ("y" * 130)
        # Temporary path + "by " + the archive's name is MAX_PATH characters long.
        long_name = "n" * (MAX_PATH - len(self.wine.to_win(temp)) - 4 - 4) + ".exe"
        # An entry lands on the file an earlier one made, under its 8.3 name: one file is never
        # written twice.
        alias = build_archive([("longfilename.txt", b"first"),
                               (self.short_name("longfilename.txt"), b"second")] + entries[2:],
                              command="run.exe")
        cases = [
            # The system code page cannot spell the archive's name.
            ("own path not in the code page", self.place("snow\u2603.exe", archive), 247),  # -9
            ("folder cannot be made", self.place("blocked.exe", archive), 251),    # -5
            ("file cannot be written", self.place("nowrite.exe", archive), 250),   # -6
            ("own path too long", self.place("deep.exe", archive, deep), 253),     # -3
            ("folder path too long",
             self.place(long_name, archive, self.wine.drive_c / "s"), 252),        # -4
            ("another name of a file the run made", self.place("alias.exe", alias), 254),  # -2
        ]
        self.assertGreaterEqual(len(self.wine.to_win(cases[3][1])), MAX_PATH)
        self.assertLess(len(self.wine.to_win(cases[4][1])), MAX_PATH)
        self.assertEqual(len(self.wine.to_win(self.folder_of(long_name))), MAX_PATH)
        record = self.record_file("fail")
        codes = self.run_all([p for _, p, _ in cases], record)
        for (case, _, expected), code in zip(cases, codes):
            with self.subTest(case=case):
                self.assertEqual(code, expected)
        self.assertEqual(read_records(record), [])
        self.assertFalse((temp / "by deep.exe").exists())
        self.assertFalse(any(p.name.startswith("by nnn") for p in temp.iterdir()))
        # Nothing landed in the working directory, which is the archive's own folder.
        self.assertEqual(sorted(p.name for p in self.download.iterdir()),
                         ["alias.exe", "blocked.exe", "d", "nowrite.exe", "snow\u2603.exe"])
        # The part written before the failing file stays; the command did not run.
        self.assertEqual(sorted(p.name for p in (temp / "by nowrite.exe").iterdir()),
                         ["a.txt", "b.txt"])
        self.assertEqual(tree(temp / "by alias.exe"), ["longfilename.txt"])
        self.assertEqual((temp / "by alias.exe" / "longfilename.txt").read_bytes(), b"first")

    def test_the_longest_folder_path_that_fits(self):
        # The folder, '\\' and the longest name, counted as at least 32 characters (room for the
        # staged file's path, ~qrvXXXXXXXX.unpacking\\file.part), take MAX_PATH characters with
        # the NUL at most, as Windows counts them, however many bytes a double-byte code page
        # spells them in; past that the run stops before the folder is made.
        temp = self.wine.temp_dir
        before = len(self.wine.to_win(temp)) + 1 + 3  # the temporary path, "\\" and "by "
        longest = MAX_PATH - 1
        long_name = "L" * 150 + ".txt"
        # 表 is 95 5C. A Linux name holds 255 bytes of UTF-8, 3 for each of these: the
        # double-byte archive names are as many of them as fit, then ASCII.
        wide_name = "表" * 80 + ".txt"
        cases = [
            # (case, characters of the folder's path, its filling, entries, exit code)
            ("the folder alone", longest, "m", [], 0),
            ("the folder alone, one character more", longest + 1, "n", [], 252),
            ("a short name: room for 32", longest - 33, "o", [("a.txt", b"a")], 0),
            ("a short name, one character more", longest - 32, "p", [("a.txt", b"a")], 252),
            ("a long name", longest - 1 - len(long_name), "q",
             [("a.txt", b"a"), (long_name, b"l")], 0),
            ("a long name, one character more", longest - len(long_name), "r",
             [("a.txt", b"a"), (long_name, b"l")], 252),
            ("double-byte: the folder alone", longest, "ソ", [], 0),
            ("double-byte: a long name", longest - 1 - len(wide_name), "日",
             [("a.txt", b"a"), (wide_name, b"w")], 0),
            ("double-byte: a long name, one character more", longest - len(wide_name), "本",
             [("a.txt", b"a"), (wide_name, b"w")], 252),
        ]
        paths = []
        for case, length, filling, entries, _ in cases:
            n = length - before - 4
            wide = n if filling.isascii() else (255 - 7 - n) // 2  # "by " and ".exe"
            name = filling * wide + "w" * (n - wide) + ".exe"
            paths.append(self.place(name, build_archive(entries), self.wine.drive_c / "s"))
            self.assertEqual(len(self.wine.to_win(self.folder_of(name))), length, case)
        for (_, _, _, entries, _), path in zip(cases[6:], paths[6:]):  # past 255 bytes
            longest = self.wine.to_win(self.folder_of(path.name)) + "".join(
                "\\" + n for n, _ in entries[-1:])
            self.assertGreater(len(longest.encode(CP)), 255)
        codes = self.run_all(paths, self.record_file("fits"))
        for (case, _, _, entries, expected), path, code in zip(cases, paths, codes):
            with self.subTest(case=case):
                self.assertEqual(code, expected)
                folder = self.folder_of(path.name)
                if expected == 0:
                    self.assertEqual(sorted(p.name for p in folder.iterdir()),
                                     sorted(n for n, _ in entries))
                    for n, data in entries:
                        self.assertEqual((folder / n).read_bytes(), data)
                else:
                    self.assertFalse(folder.exists())

    def test_a_write_that_fails_half_way_leaves_no_part_behind(self):
        # The process may write no file past 1 MiB (the file size limit, its signal ignored):
        # the large entry's write fails after its first pieces. A name the run created goes; an
        # existing name keeps its old file, and the fresh file written beside it goes.
        large = os.urandom(3 << 20)
        entries = [("small.txt", b"small"), ("large.bin", large), ("after.txt", b"after")]
        record = self.record_file("half")

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

        def run(path):
            proc = subprocess.Popen(["wine", self.wine.to_win(path)], cwd=self.download,
                                    env={**self.wine.env, "QRV_RECORD": self.wine.to_win(record)},
                                    preexec_fn=limited, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return proc.wait(timeout=120)

        here = self.wine.drive_c / "half"
        new = self.place("half-new.exe", build_archive(entries, command="run.exe"), here)
        self.assertEqual(run(new), 250)  # -6
        self.assertEqual(sorted(p.name for p in self.folder_of(new.name).iterdir()),
                         ["small.txt"])
        old = self.place("half-old.exe", build_archive(entries), here)
        self.assertEqual(self.run_one(old, record), 0)
        old_large = self.folder_of(old.name) / "large.bin"
        old_large.write_bytes(b"the old file")
        self.assertEqual(run(old), 250)
        self.assertEqual(old_large.read_bytes(), b"the old file")
        self.assertEqual(sorted(p.name for p in self.folder_of(old.name).iterdir()),
                         ["after.txt", "large.bin", "small.txt"])
        self.assertEqual(read_records(record), [])


class KilledRunTest(StubCase):
    """A run killed while it writes a large file: no entry's name holds a file cut short, and
    the next run into the folder clears what it left."""

    def test_a_killed_run_leaves_no_cut_file_under_a_real_name(self):
        big = bytes(256 << 20)
        entries = {"small.txt": b"small", "big.bin": big, "after.txt": b"after"}
        path = self.place("killed.exe", build_archive(list(entries.items())))
        folder = self.folder_of("killed.exe")
        seen = self.kill_while_writing([self.wine.to_win(path)], folder, len(big))
        self.assertRegex(seen, STAGING)
        self.assert_whole_or_staged(folder, entries)
        self.check_leftovers_go(lambda: self.run_one(path, self.record_file("killed")), folder,
                                entries)


class RoomTest(StubCase):
    """The files must fit the free space of the extraction folder's volume: a 1 MiB volume as
    the temporary folder."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.volume = cls.small_drive("t", 1 << 20)

    def test_a_run_that_cannot_fit_writes_nothing(self):
        self.set_temp("T:\\")
        rows = [
            # (row, entries, exit code)
            ("more than the volume holds", [("a.txt", b"a"), ("big.bin", bytes(2 << 20))], 241),
            ("what it holds", [("a.txt", b"a"), ("fits.bin", bytes(512 << 10))], 0),
        ]
        for i, (row, entries, want) in enumerate(rows):
            with self.subTest(row=row):
                name = "room%d.exe" % i
                record = self.record_file("room")
                path = self.place(name, build_archive(entries + [("run.exe", RECORDER.read_bytes())],
                                                      command="run.exe"))
                self.assertEqual(self.run_one(path, record), want)
                folder = self.volume / ("by " + name)
                if want:
                    self.assertFalse(folder.exists())
                    self.assertEqual(read_records(record), [])
                else:
                    self.assertEqual(tree(folder), sorted(n for n, _ in entries + [("run.exe", 0)]))
                    self.assertEqual(len(read_records(record)), 1)
                shutil.rmtree(folder, ignore_errors=True)


class TruePathTest(StubCase):
    """The archive's own path and the temporary folder, asked in UTF-16: a character that the
    code page lacks is never replaced by a look-alike that names another file."""

    def test_an_archive_whose_name_the_code_page_lacks_never_runs_another_archive(self):
        # é is not in code page 932; its best-fit spelling e names the other archive.
        rec = RECORDER.read_bytes()
        record = self.record_file("cafe")
        self.place("cafe.exe", build_archive([("run.exe", rec)], command="run.exe other"))
        accented = self.place("caf\u00e9.exe", build_archive([("run.exe", rec)],
                                                              command="run.exe own"))
        self.assertEqual(self.run_one(accented, record), 247)  # -9
        self.assertEqual(read_records(record), [])
        self.assertEqual(tree(self.wine.temp_dir), [])

    def test_the_temporary_folder_by_its_true_name(self):
        rec = RECORDER.read_bytes()
        tmp = self.wine.drive_c / "tmp"
        (tmp / "cafe").mkdir(parents=True)
        # An entry of 80 double-byte characters under a long temporary folder: 200 characters,
        # 280 bytes.
        wide_name = "表" * 80
        long_temp = "C:\\tmp\\" + "t" * (200 - len("C:\\tmp\\") - len("\\by t.exe\\") - 80)
        cases = [
            # (case, temporary folder, entries, exit code)
            ("not in the code page", "C:\\tmp\\caf\u00e9", [("a.txt", b"a")], 247),
            ("double-byte", "C:\\tmp\\ソフト一時", [("a.txt", b"a")], 0),
            ("long", long_temp, [(wide_name, b"w")], 0),
        ]
        full = long_temp + "\\by t.exe\\" + wide_name
        self.assertEqual((len(full), len(full.encode(CP))), (200, 280))
        for case, temp, entries, expected in cases:
            with self.subTest(case=case):
                self.wine.to_unix(temp).mkdir(parents=True, exist_ok=True)
                self.set_temp(temp)
                record = self.record_file("temp")
                path = self.place("t.exe", build_archive(entries + [("run.exe", rec)],
                                                         command="run.exe x"))
                code = self.run_one(path, record)
                self.assertEqual(code, expected)
                folder = self.wine.to_unix(temp + "\\by t.exe")
                runs = read_records(record)
                if expected:
                    self.assertEqual(runs, [])
                    self.assertEqual(tree(tmp / "cafe"), [])
                    self.assertFalse(folder.exists())
                else:
                    for n, data in entries:
                        self.assertEqual((folder / n).read_bytes(), data)
                    self.assertEqual([r["cwd"].lower() for r in runs],
                                     [(temp + "\\by t.exe").lower()])
                shutil.rmtree(folder, ignore_errors=True)
        self.assertEqual(tree(self.wine.temp_dir), [])


if __name__ == "__main__":
    unittest.main()
