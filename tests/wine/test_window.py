"""The builder window under Wine: the settings form, the profile and settings files.

quorvane.exe runs in its own prefix and is driven by driver.exe (windowlib): fields are set
with WM_SETTEXT, ARCHIVE is clicked, message boxes are read back and closed with OK.
"""

import os
import shutil
import subprocess
import unittest

import winelib
import windowlib
from windowlib import (ID_APPNAME, ID_ARCHIVE, ID_ARCHIVE_BUTTON, ID_CMD, ID_FILE_NEW,
                       ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_SAVE_AS, ID_FOLDER, DONE, NO_FILES,
                       CANNOT_OPEN)

SAMPLE = ("Demo", "C:\\src", "C:\\out\\demo.exe", "setup.exe")
SAMPLE_BYTES = bytes.fromhex(
    "44656D6F0D0A" "433A5C7372630D0A" "433A5C6F75745C64656D6F2E6578650D0A" "73657475702E6578650D0A")


def make_folders(c):
    """The source folders (src with two files, empty) and the folders for what is written."""
    (c / "src").mkdir()
    (c / "src" / "readme.txt").write_bytes(b"hello\r\n")
    (c / "src" / "data.bin").write_bytes(bytes(range(256)) * 300)
    for name in ("empty", "out", "data"):
        (c / name).mkdir()


class SettingsFormTest(windowlib.BuilderCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        make_folders(cls.wine.drive_c)

    def setUp(self):
        self.remove_ini()
        for p in (self.wine.drive_c / "out").iterdir():
            p.unlink()

    def write_settings(self, name, data):
        path = self.wine.drive_c / "data" / name
        path.write_bytes(data)
        return path

    def write_profile(self, app_name, folder, archive, cmd):
        text = "[Environment]\r\nAppName=%s\r\nFolder=%s\r\nArchive=%s\r\nCmd=%s\r\n" % (
            app_name, folder, archive, cmd)
        (self.wine.windows_dir / "quorvane.ini").write_bytes(text.encode("cp932"))

    def save_as(self, name):
        path = self.wine.drive_c / "data" / name
        if path.exists():
            path.unlink()
        self.drv.command(ID_FILE_SAVE_AS)
        self.drv.file_dialog(self.wine.to_win(path))
        self.wine.wait_for(path.exists, timeout=20)
        return path

    def verify(self, archive):
        return subprocess.run([str(winelib.host_exe("cli/quorvane")), "verify", str(archive)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    # -- ARCHIVE ---------------------------------------------------------------------------
    def test_archive_from_the_form_writes_an_archive_and_the_profile(self):
        self.start_builder()
        self.assertEqual(self.drv.form(), ("", "", "", ""))
        # The first start leaves the profile without the section until ARCHIVE.
        self.assertIsNone(self.ini_values("Environment"))
        self.drv.fill("デモ", "C:\\src", "C:\\out\\demo.exe", "readme.txt")
        self.drv.click(ID_ARCHIVE_BUTTON)
        self.assertEqual(self.drv.box_ok(), DONE)
        archive = self.wine.drive_c / "out" / "demo.exe"
        r = self.verify(archive)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(self.ini_values("Environment"),
                         {"AppName": "デモ", "Folder": "C:\\src",
                          "Archive": "C:\\out\\demo.exe", "Cmd": "readme.txt"})
        # A restart fills the form from the profile.
        self.stop_builder()
        self.start_builder()
        self.assertEqual(self.drv.form(), ("デモ", "C:\\src", "C:\\out\\demo.exe", "readme.txt"))

    def test_failed_builds_still_write_the_profile(self):
        self.start_builder()
        # Enter in a field runs ARCHIVE as the button does.
        self.drv.fill("", "C:\\empty", "C:\\out\\none.exe", "")
        self.drv.enter(ID_CMD)
        self.assertEqual(self.drv.box_ok(), NO_FILES)
        self.assertFalse((self.wine.drive_c / "out" / "none.exe").exists())
        self.assertEqual(self.ini_values("Environment"),
                         {"AppName": "", "Folder": "C:\\empty",
                          "Archive": "C:\\out\\none.exe", "Cmd": ""})
        # A file where the output's folder would be: no folder can be made there.
        self.drv.fill("x", "C:\\src", "C:\\src\\readme.txt\\out.exe", "y")
        self.drv.click(ID_ARCHIVE_BUTTON)
        # The box keeps its fixed text; the system's reason follows on a line of its own.
        message, reason = self.drv.box_ok().split("\n")
        self.assertEqual(message, CANNOT_OPEN)
        self.assertNotEqual(reason.strip(), "")
        self.assertEqual(self.ini_values("Environment")["Archive"], "C:\\src\\readme.txt\\out.exe")
        # A missing folder of the output is made, with those above it.
        self.drv.fill("x", "C:\\src", "C:\\made\\deeper\\out.exe", "y")
        self.drv.click(ID_ARCHIVE_BUTTON)
        self.assertEqual(self.drv.box_ok(), DONE)
        self.assertEqual(os.listdir(self.wine.drive_c / "made" / "deeper"), ["out.exe"])
        # A file whose name code page 932 cannot hold (é) stops the build, naming it; the ANSI
        # listing would have given its look-alike "cafe.txt".
        (self.wine.drive_c / "latin").mkdir(exist_ok=True)
        (self.wine.drive_c / "latin" / "café.txt").write_bytes(b"c")
        self.drv.fill("x", "C:\\latin", "C:\\out\\latin.exe", "")
        self.drv.click(ID_ARCHIVE_BUTTON)
        self.assertEqual(self.drv.box_ok(),
                         "ファイル名が、アーカイブの文字コードで表せません\ncaf<U+00E9>.txt")
        self.assertFalse((self.wine.drive_c / "out" / "latin.exe").exists())

    def test_archive_leaves_the_source_folder_as_the_working_directory(self):
        c = self.wine.drive_c
        (c / "tree" / "sub").mkdir(parents=True, exist_ok=True)
        (c / "tree" / "a.txt").write_bytes(b"a")
        (c / "tree" / "sub" / "b.txt").write_bytes(b"bb")
        self.start_builder()
        # A relative archive path lands inside the source folder.
        self.drv.fill("x", "C:\\tree", "first.exe", "")
        self.drv.click(ID_ARCHIVE_BUTTON)
        self.assertEqual(self.drv.box_ok(), DONE)
        self.assertTrue((c / "tree" / "first.exe").exists())
        # A folder that cannot be entered leaves the working directory where it was.
        self.drv.fill("x", "C:\\missing", "none.exe", "")
        self.drv.click(ID_ARCHIVE_BUTTON)
        self.assertEqual(self.drv.box_ok().split("\n")[:2],
                         ["対象となるフォルダが、オープンできません", "C:\\missing"])
        # The next relative folder is taken from the last folder entered, and its relative
        # archive from that folder.
        self.drv.fill("x", "sub", "second.exe", "")
        self.drv.click(ID_ARCHIVE_BUTTON)
        self.assertEqual(self.drv.box_ok(), DONE)
        second = c / "tree" / "sub" / "second.exe"
        self.assertTrue(second.exists())
        self.assertFalse((c / "tree" / "second.exe").exists())
        r = subprocess.run([str(winelib.host_exe("cli/quorvane")), "list", str(second)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn(b"b.txt", r.stdout)
        self.assertNotIn(b"a.txt", r.stdout)

    def test_limits_of_values_from_a_settings_file(self):
        cases = [
            # (name, appName, cmd, failing field or None)
            ("63", "a" * 63, "c" * 127, None),
            ("64", "a" * 64, "c", ID_APPNAME),
            ("wide", "ア" * 32, "c", ID_APPNAME),       # 32 double-byte characters: 64 bytes
            ("128", "a", "c" * 128, ID_CMD),
        ]
        for name, app_name, cmd, failing in cases:
            with self.subTest(name):
                self.remove_ini()
                out = "C:\\out\\limit%s.exe" % name
                data = ("%s\r\nC:\\src\r\n%s\r\n%s\r\n" % (app_name, out, cmd)).encode("cp932")
                path = self.write_settings("limit%s.qrv" % name, data)
                self.start_builder(self.wine.to_win(path))
                self.assertEqual(self.drv.field_bytes(ID_APPNAME), app_name.encode("cp932"))
                self.assertEqual(self.drv.limit(ID_APPNAME), 63)
                self.assertEqual(self.drv.limit(ID_CMD), 127)
                self.drv.click(ID_ARCHIVE_BUTTON)
                text = self.drv.box_ok()
                if failing is None:
                    self.assertEqual(text, DONE)
                    self.assertEqual(self.ini_values("Environment")["AppName"], app_name)
                else:
                    limit = 63 if failing == ID_APPNAME else 127
                    self.assertIn(str(limit), text)
                    self.assertNotEqual(text, DONE)
                    # The edit field counts characters in its selection.
                    length = len(app_name if failing == ID_APPNAME else cmd)
                    self.assertEqual(self.drv.wait_focus((failing, (0, length))), (failing, (0, length)))
                    self.assertIsNone(self.ini_text())
                    self.assertFalse(self.wine.to_unix(out).exists())
                self.stop_builder()

    def test_too_long_profile_value_stops_the_read_at_its_field(self):
        self.write_profile("n" * 100, "C:\\src", "C:\\out\\p.exe", "old")
        self.start_builder()
        self.assertEqual(self.drv.field(ID_APPNAME), "n" * 100)
        self.drv.set_field(ID_FOLDER, "C:\\typed")
        self.drv.set_field(ID_CMD, "typed")
        self.drv.click(ID_ARCHIVE_BUTTON)
        self.assertIn("63", self.drv.box_ok())
        self.assertEqual(self.drv.wait_focus((ID_APPNAME, (0, 100))), (ID_APPNAME, (0, 100)))
        self.assertFalse((self.wine.drive_c / "out" / "p.exe").exists())
        # The members read before the failing field took their fields; the command line did not.
        saved = self.save_as("after_fail.qrv")
        self.assertEqual(saved.read_bytes(),
                         b"n" * 100 + b"\r\nC:\\typed\r\nC:\\out\\p.exe\r\nold\r\n")
        self.assertEqual(self.ini_values("Environment")["Folder"], "C:\\src")

    def test_tab_order_and_enter_in_the_command_field(self):
        self.start_builder()
        self.drv.fill("", "C:\\empty", "C:\\out\\tab.exe", "")
        self.assertEqual(self.drv.wait_focus((ID_APPNAME, (0, 0)))[0], ID_APPNAME)
        # Tab goes from the application name through folder, archive and command line to
        # the button, and round again.
        for ident in (ID_FOLDER, ID_ARCHIVE, ID_CMD, ID_ARCHIVE_BUTTON, ID_APPNAME):
            self.wine.xdotool("key", "Tab")
            self.assertTrue(self.wine.wait_for(lambda: self.drv.focus()[0] == ident,
                                               timeout=10), ident)
        for _ in range(3):
            self.wine.xdotool("key", "Tab")
        self.assertTrue(self.wine.wait_for(lambda: self.drv.focus()[0] == ID_CMD, timeout=10))
        # Enter typed in the command-line field runs ARCHIVE.
        self.wine.xdotool("key", "Return")
        self.assertEqual(self.drv.box_ok(), NO_FILES)
        self.assertEqual(self.ini_values("Environment")["Archive"], "C:\\out\\tab.exe")

    def test_form_scrolls_when_the_window_is_smaller(self):
        self.start_builder()
        self.drv.move_frame(0, 0, 220, 160)
        self.assertTrue(self.wine.wait_for(
            lambda: (lambda v: v["hscroll"] and v["vscroll"])(self.drv.view()), timeout=10))
        view = self.drv.view()
        cw, ch = view["client"]
        x, y, fw, fh = view["form"]
        self.assertEqual((x, y), (0, 0))
        self.assertGreater(fw, cw)
        self.assertGreater(fh, ch)
        # To the end of each bar the form's far edge meets the view's; back at the start.
        SB_TOP, SB_BOTTOM, SB_LINEDOWN = 6, 7, 1
        self.drv.scroll_view("v", SB_BOTTOM)
        self.assertEqual(self.drv.view()["form"][:2], (0, ch - fh))
        self.drv.scroll_view("h", SB_BOTTOM)
        self.assertEqual(self.drv.view()["form"][:2], (cw - fw, ch - fh))
        self.drv.scroll_view("v", SB_TOP)
        self.drv.scroll_view("h", SB_TOP)
        self.assertEqual(self.drv.view()["form"][:2], (0, 0))
        self.drv.scroll_view("v", SB_LINEDOWN)
        self.assertLess(self.drv.view()["form"][1], 0)
        # A window larger than the form shows it whole, without bars, from its corner.
        self.drv.move_frame(0, 0, 900, 700)
        self.assertTrue(self.wine.wait_for(
            lambda: (lambda v: not v["hscroll"] and not v["vscroll"])(self.drv.view()),
            timeout=10))
        self.assertEqual(self.drv.view()["form"][:2], (0, 0))

    def test_profile_file_is_named_after_the_executable(self):
        renamed = self.app_dir / "renamed.exe"
        shutil.copy(self.exe, renamed)
        ini = self.wine.windows_dir / "renamed.ini"
        if ini.exists():
            ini.unlink()
        self.proc = self.wine.start(renamed)
        self.drv.wait_frame()
        self.drv.fill("r", "C:\\empty", "C:\\out\\r.exe", "")
        self.drv.click(ID_ARCHIVE_BUTTON)
        self.assertEqual(self.drv.box_ok(), NO_FILES)
        self.assertIn("[Environment]", ini.read_bytes().decode("cp932"))
        self.assertIn("Archive=C:\\out\\r.exe", ini.read_bytes().decode("cp932"))
        self.assertIsNone(self.ini_text())

    def test_dlls_are_searched_for_in_the_system_folder_only(self):
        # Wine's libraries load what the window program needs before its start, and their
        # delay-loaded ones past the DLL search: no planted DLL can show it. Wine's call log
        # shows the search set.
        with open(winelib.tmpdir() / "relay.txt", "w+b") as log:
            self.proc = subprocess.Popen(["wine", str(self.exe)],
                                         env={**self.wine.env, "WINEDEBUG": "+relay"},
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=log)
            self.drv.wait_frame()
            self.stop_builder()
            log.seek(0)
            self.assertTrue(winelib.sets_system_dll_search(log.read()))

    # -- settings files --------------------------------------------------------------------
    def test_save_writes_the_form_members(self):
        self.write_profile(*SAMPLE)
        self.start_builder()
        self.drv.set_field(ID_APPNAME, "typed, not read")  # fields are not what is saved
        saved = self.save_as("sample.qrv")
        self.assertEqual(saved.read_bytes(), SAMPLE_BYTES)
        # File Save goes to the same name without asking.
        saved.unlink()
        self.drv.command(ID_FILE_SAVE)
        self.assertTrue(self.wine.wait_for(saved.exists, timeout=20))
        self.wine.wait_for(lambda: saved.stat().st_size == 42, timeout=10)
        self.assertEqual(saved.read_bytes(), SAMPLE_BYTES)
        self.assertIn("sample.qrv", self.drv.wait_frame()["title"])

    def test_failed_save_leaves_the_old_file_and_no_temporary_file(self):
        # Four values in LF lines, 4,094 bytes: one page of a small file system. Saved with
        # CR LF they take 4,098 bytes, more than the page that a rewrite in place would free.
        values = ("a" * 1022, "b" * 1022, "c" * 1022, "d" * 1024)
        old = "".join(v + "\n" for v in values).encode("ascii")
        self.assertEqual(len(old), 4094)
        cases = (
            # The disk is full: the new bytes do not fit beside the old ones.
            ("disk full", "full"),
            # Another program has the file open: without sharing, it cannot be written; shared
            # for reading and writing, the new file cannot be moved over it.
            ("held", ""),
            ("held, shared", "rw"),
        )
        for name, fault in cases:
            with self.subTest(name):
                folder = self.wine.drive_c / ("save " + name.replace(",", ""))
                if fault == "full":
                    self.mount_small_disk(folder)
                else:
                    folder.mkdir()
                path = folder / "old.qrv"
                path.write_bytes(old)
                self.start_builder(self.wine.to_win(path))
                self.addCleanup(self.stop_builder)
                if fault == "full":
                    release = self.fill_disk(folder)
                else:
                    release = self.wine.hold(path, fault, marks=self.wine.drive_c / "data")
                try:
                    self.drv.command(ID_FILE_SAVE)
                    self.assertEqual(self.drv.box_ok(),
                                     "%s に保存できません。" % self.wine.to_win(path))
                finally:
                    release()
                self.assertEqual(path.read_bytes(), old)
                self.assertEqual(sorted(p.name for p in folder.iterdir()), ["old.qrv"])
                # With room again, the same command saves the values whole.
                self.drv.command(ID_FILE_SAVE)
                crlf = "".join(v + "\r\n" for v in values).encode("ascii")
                self.assertTrue(self.wine.wait_for(lambda: path.read_bytes() == crlf, timeout=20))
                self.assertEqual(sorted(p.name for p in folder.iterdir()), ["old.qrv"])
                self.stop_builder()

    def mount_small_disk(self, folder):
        """A file system of 64 KiB at `folder`, or the test is skipped where none can be made."""
        folder.mkdir()
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            self.skipTest("cannot mount a small file system here: %s" % r.stdout.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", str(folder)])

    def fill_disk(self, folder):
        """Fills the file system at `folder` to its last byte; returns what frees it again."""
        filler = folder / "filler"
        fd = os.open(str(filler), os.O_WRONLY | os.O_CREAT)
        try:
            for chunk in (b"\0" * 4096, b"\0"):
                try:
                    while True:
                        os.write(fd, chunk)
                except OSError:
                    pass
        finally:
            os.close(fd)
        return filler.unlink

    def test_open_new_and_short_files(self):
        self.write_profile("prof", "C:\\p", "C:\\p.exe", "pc")
        self.start_builder()
        self.assertEqual(self.drv.form(), ("prof", "C:\\p", "C:\\p.exe", "pc"))
        sample = self.write_settings("open.qrv", SAMPLE_BYTES)
        self.drv.command(ID_FILE_OPEN)
        self.drv.file_dialog(self.wine.to_win(sample))
        self.assertTrue(self.wine.wait_for(lambda: self.drv.form() == SAMPLE, timeout=20))
        self.assertEqual(self.ini_values("Environment")["AppName"], "prof")
        # New after Open shows the opened file's values again, over typed text.
        self.drv.set_field(ID_APPNAME, "typed")
        self.drv.command(ID_FILE_NEW)
        self.assertTrue(self.wine.wait_for(lambda: self.drv.form() == SAMPLE, timeout=20))
        # Two lines (LF endings read the same): the last two values empty.
        two = self.write_settings("two.qrv", b"Two\nC:\\two")
        self.drv.command(ID_FILE_OPEN)
        self.drv.file_dialog(self.wine.to_win(two))
        self.assertTrue(self.wine.wait_for(
            lambda: self.drv.form() == ("Two", "C:\\two", "", ""), timeout=20))
        # Zero bytes: opened without reading, so the form shows what New shows.
        zero = self.write_settings("zero.qrv", b"")
        self.drv.set_field(ID_CMD, "typed")
        self.drv.command(ID_FILE_OPEN)
        self.drv.file_dialog(self.wine.to_win(zero))
        self.assertTrue(self.wine.wait_for(
            lambda: self.drv.form() == ("Two", "C:\\two", "", ""), timeout=20))
        self.assertIn("zero.qrv", self.drv.wait_frame()["title"])

    def test_open_refuses_a_value_with_a_nul_naming_the_file_and_the_line(self):
        self.start_builder()
        sample = self.write_settings("good.qrv", SAMPLE_BYTES)
        self.drv.command(ID_FILE_OPEN)
        self.drv.file_dialog(self.wine.to_win(sample))
        self.assertTrue(self.wine.wait_for(lambda: self.drv.form() == SAMPLE, timeout=20))
        # The command would keep the bytes behind the NUL; the name would be cut at it.
        for name, data, line in (("nul-cmd.qrv", b"n\r\nC:\\src\r\nC:\\o.exe\r\nrun\0evil\r\n", 4),
                                 ("nul-name.qrv", b"a\0b\r\nC:\\src\r\n", 1)):
            with self.subTest(name=name):
                bad = self.write_settings(name, data)
                self.drv.command(ID_FILE_OPEN)
                self.drv.file_dialog(self.wine.to_win(bad))
                self.assertEqual(self.drv.box_ok(), "%s の %u 行目に、読み込めない文字 (NUL) があります。"
                                 % (self.wine.to_win(bad), line))
                # Nothing of the file reached the document or the form.
                self.assertEqual(self.drv.form(), SAMPLE)
                self.assertIn("good.qrv", self.drv.wait_frame()["title"])

    def test_save_after_open_writes_the_members_to_that_file(self):
        self.start_builder()
        opened = self.write_settings("opened.qrv", SAMPLE_BYTES)
        self.drv.command(ID_FILE_OPEN)
        self.drv.file_dialog(self.wine.to_win(opened))
        self.assertTrue(self.wine.wait_for(lambda: self.drv.form() == SAMPLE, timeout=20))
        # ARCHIVE reads the fields into the members (the build itself finds no files).
        self.drv.fill("new", "C:\\empty", "C:\\out\\new.exe", "run")
        self.drv.click(ID_ARCHIVE_BUTTON)
        self.assertEqual(self.drv.box_ok(), NO_FILES)
        # Save writes them to the opened file without asking for a name.
        self.drv.command(ID_FILE_SAVE)
        written = b"new\r\nC:\\empty\r\nC:\\out\\new.exe\r\nrun\r\n"
        self.assertTrue(self.wine.wait_for(lambda: opened.read_bytes() == written, timeout=20))
        # New shows what the Open read, not what was just saved, and has no name: Save asks.
        self.drv.command(ID_FILE_NEW)
        self.assertTrue(self.wine.wait_for(lambda: self.drv.form() == SAMPLE, timeout=20))
        self.assertNotIn("opened.qrv", self.drv.wait_frame()["title"])
        path = self.wine.drive_c / "data" / "after_new.qrv"
        self.drv.command(ID_FILE_SAVE)
        self.drv.file_dialog(self.wine.to_win(path))
        self.assertTrue(self.wine.wait_for(lambda: path.exists() and path.stat().st_size > 0,
                                           timeout=20))
        self.assertEqual(path.read_bytes(), SAMPLE_BYTES)
        self.assertEqual(opened.read_bytes(), written)

    def test_new_before_any_open_shows_the_profile(self):
        self.write_profile("prof", "C:\\p", "C:\\p.exe", "pc")
        self.start_builder()
        self.drv.set_field(ID_APPNAME, "typed")
        self.drv.command(ID_FILE_NEW)
        self.assertTrue(self.wine.wait_for(
            lambda: self.drv.form() == ("prof", "C:\\p", "C:\\p.exe", "pc"), timeout=20))
        self.assertTrue(self.drv.no_box(500))


# The labels of the English form, in the form's order.
ENGLISH_LABELS = ["Folder that holds the files to archive", "Output archive file (*.exe)",
                  "Application name", "Command line run after extraction"]


class EnglishFaceTest(windowlib.BuilderCase):
    """The program where the user does not read Japanese: it takes its English resources and
    texts. Under en_US (code page 1252) the Japanese ones came out as "?????" through the ANSI
    calls; the driver itself stays under ja_JP."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        make_folders(cls.wine.drive_c)

    def start_in(self, env):
        e = dict(self.wine.env)
        for name, value in env.items():
            if value is None:
                e.pop(name, None)
            else:
                e[name] = value
        self.proc = subprocess.Popen(["wine", str(self.exe)], env=e, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        return self.drv.wait_frame()

    def test_form_status_bar_menu_and_boxes_speak_the_users_language(self):
        # UI language and code page: English in code page 1252; Japanese read through code
        # page 1252 (LC_MESSAGES alone Japanese) cannot show the Shift_JIS texts: English too.
        for case, env in (("en_US", winelib.locale_env("en_US.UTF-8")),
                          ("ja messages, 1252", {"LC_ALL": None, "LANG": "en_US.UTF-8",
                                                 "LC_MESSAGES": "ja_JP.UTF-8"})):
            with self.subTest(case):
                self.remove_ini()
                self.start_in(env)
                labels = self.drv.labels()
                self.assertEqual([l["text"] for l in labels], ENGLISH_LABELS)
                for label in labels:
                    self.assertLessEqual(label["need"][0], label["client"][0], label["text"])
                self.assertEqual(self.drv.status()["panes"][0], "Ready")
                menu = self.drv.menu()
                self.assertEqual([menu[k]["text"] for k in ("0", "1", "2", "3")],
                                 ["&File", "&Edit", "&View", "&Help"])
                self.assertEqual(menu["0.0"]["text"], "&New\tCtrl+N")
                self.drv.menuselect(windowlib.ID_FILE_OPEN)
                self.assertEqual(self.drv.status()["panes"][0], "Open an existing file")
                self.drv.fill("x", "C:\\empty", "C:\\none.exe", "")
                self.drv.click(ID_ARCHIVE_BUTTON)
                self.assertEqual(self.drv.box_ok(), "The source folder holds no file to pack")
                self.drv.fill("Demo", "C:\\src", "C:\\demo.exe", "readme.txt")
                self.drv.click(ID_ARCHIVE_BUTTON)
                self.assertEqual(self.drv.box_ok(), "Completed")
                self.drv.command(windowlib.ID_APP_ABOUT)
                self.assertIn("hwnd", self.drv.dialog("About Quorvane", "ok"))
                self.stop_builder()


if __name__ == "__main__":
    unittest.main()
