"""The builder's application shell under Wine: menus and their states, the Edit and pane
keys, the status bar and its panes, the version box, recent files, the command line, the
hand-over to a running builder and the settings-file type in the registry."""

import shutil
import unittest

import windowlib
import test_builder_resources as res
from windowlib import (ID_APPNAME, ID_APP_ABOUT, ID_APP_EXIT, ID_EDIT_COPY, ID_EDIT_CUT, ID_EDIT_PASTE,
                       ID_EDIT_UNDO, ID_MRU_FIRST, ID_NEXT_PANE, ID_PREV_PANE, ID_VIEW_STATUS_BAR)

GRAYED, CHECKED = 0x3, 0x8
SEPARATOR = 0x800
WS_EX_ACCEPTFILES = 0x10
VERSION_CAPTION = "ﾊﾞｰｼﾞｮﾝ情報 Quorvane"

# Menu 128 after its pop-ups were initialised with an empty recent-file list:
# position -> (id, text, state); separators as (0, "", None).
MENU = {
    "0": (None, "ﾌｧｲﾙ(&F)", 0),
    "0.0": (57600, "新規作成(&N)\tCtrl+N", 0),
    "0.1": (57601, "開く(&O)...\tCtrl+O", 0),
    "0.2": (57603, "上書き保存(&S)\tCtrl+S", 0),
    "0.3": (57604, "名前を付けて保存(&A)...", 0),
    "0.4": (0, "", None),
    "0.5": (57616, "最新のﾌｧｲﾙ", GRAYED),
    "0.6": (0, "", None),
    "0.7": (57665, "ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)", 0),
    "1": (None, "編集(&E)", 0),
    "1.0": (57643, "元に戻す(&U)\tCtrl+Z", GRAYED),
    "1.1": (0, "", None),
    "1.2": (57635, "切り取り(&T)\tCtrl+X", GRAYED),
    "1.3": (57634, "ｺﾋﾟｰ(&C)\tCtrl+C", GRAYED),
    "1.4": (57637, "貼り付け(&P)\tCtrl+V", GRAYED),
    "2": (None, "表示(&V)", 0),
    "2.0": (59393, "ｽﾃｰﾀｽ ﾊﾞｰ(&S)", CHECKED),
    "3": (None, "ﾍﾙﾌﾟ(&H)", 0),
    "3.0": (57664, "ﾊﾞｰｼﾞｮﾝ情報(Quorvane) (&A)...", 0),
}


class ShellTest(windowlib.BuilderCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.data = cls.wine.drive_c / "data"
        cls.data.mkdir()

    def setUp(self):
        self.remove_ini()

    def settings_file(self, name, app_name):
        path = self.data / name
        path.write_bytes(("%s\r\nC:\\%s\r\n\r\n\r\n" % (app_name, name)).encode("cp932"))
        return path

    def recent_items(self):
        return [(v["id"], v["text"], v["state"]) for k, v in sorted(self.drv.menu().items())
                if k.startswith("0.") and 57616 <= v["id"] <= 57619]

    def wait_form_app_name(self, value):
        return self.wine.wait_for(lambda: self.drv.field(ID_APPNAME) == value, timeout=20)

    def test_menu_items_texts_and_states(self):
        self.start_builder()
        items = self.drv.menu()
        self.assertEqual(sorted(items), sorted(MENU))
        for pos, (ident, text, state) in MENU.items():
            with self.subTest(pos):
                item = items[pos]
                self.assertEqual(item["text"], text)
                if ident == 0:
                    self.assertTrue(item["type"] & SEPARATOR)
                    continue
                if ident is not None:
                    self.assertEqual(item["id"], ident)
                # Greyed shows as MF_GRAYED or MFS_GRAYED (both bits), depending on the system.
                self.assertEqual(bool(item["state"] & GRAYED), state == GRAYED)
                self.assertEqual(bool(item["state"] & CHECKED), state == CHECKED)

    def test_status_bar_panes_and_toggle(self):
        self.start_builder()
        bar = self.drv.status()
        self.assertEqual(bar["class"], "msctls_statusbar32")
        self.assertEqual(bar["style"] & 0xFFFF0000, 0x50000000)
        self.assertEqual(bar["panes"], ["ﾚﾃﾞｨ", "", "", "", ""])
        # Each lock pane shows its text only while its key is on (updated when idle).
        for key, pane, text in (("Caps_Lock", 2, "CAP"), ("Num_Lock", 3, "NUM"),
                                ("Scroll_Lock", 4, "SCRL")):
            with self.subTest(key):
                self.wine.xdotool("key", key)
                self.assertTrue(self.wine.wait_for(
                    lambda: self.drv.status()["panes"][pane] == text, timeout=10))
                self.wine.xdotool("key", key)
                self.assertTrue(self.wine.wait_for(
                    lambda: self.drv.status()["panes"][pane] == "", timeout=10))
        # The message pane shows the prompt of the highlighted item, then the idle text.
        self.wine.xdotool("key", "alt+f")
        self.assertTrue(self.wine.wait_for(
            lambda: self.drv.status()["panes"][0] == "新規にﾌｧｲﾙを作成", timeout=10))
        self.wine.xdotool("key", "Escape")
        self.wine.xdotool("key", "Escape")
        self.assertTrue(self.wine.wait_for(
            lambda: self.drv.status()["panes"][0] == "ﾚﾃﾞｨ", timeout=10))
        # View > Status Bar hides the bar and clears the check mark; again shows and checks.
        for visible in (False, True):
            self.drv.command(ID_VIEW_STATUS_BAR)
            self.assertTrue(self.wine.wait_for(
                lambda: self.drv.status()["visible"] == visible, timeout=10))
            self.assertEqual(bool(self.drv.menu()["2.0"]["state"] & CHECKED), visible)

    def test_message_pane_prompts(self):
        frame = self.start_builder()
        self.assertFalse(frame["exstyle"] & WS_EX_ACCEPTFILES)  # no dropping of files
        # Every menu item's prompt (the part before the tip), the recent-file placeholder's,
        # and the system menu's; nothing for a separator; the idle text when the menu closes.
        menu_ids = sorted({v[0] for v in MENU.values() if v[0]})
        system = {0xF000: 61184, 0xF010: 61185, 0xF020: 61186, 0xF030: 61187, 0xF040: 61188,
                  0xF050: 61189, 0xF060: 61190, 0xF120: 61202, 0xF130: 61203}
        cases = [(i, res.STRINGS[i].split("\n")[0]) for i in menu_ids]
        cases += [(sc, res.STRINGS[sid].split("\n")[0]) for sc, sid in system.items()]
        cases += [(0, "")]
        for ident, prompt in cases:
            with self.subTest(ident):
                self.assertTrue(prompt or ident == 0)
                self.drv.menuselect(ident)
                self.assertEqual(self.drv.status()["panes"][0], prompt)
        self.drv.run("menuselect-id", "close")
        self.assertTrue(self.wine.wait_for(
            lambda: self.drv.status()["panes"][0] == "ﾚﾃﾞｨ", timeout=10))

    def test_edit_and_pane_commands_do_nothing_and_edit_keys_still_edit(self):
        self.start_builder()
        self.drv.set_field(ID_APPNAME, "abc")
        for ident in (ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_NEXT_PANE,
                      ID_PREV_PANE):
            self.drv.command(ident)
        self.assertTrue(self.drv.no_box(500))
        self.assertEqual(self.drv.field(ID_APPNAME), "abc")
        self.wine.xdotool("key", "F6")
        self.wine.xdotool("key", "shift+F6")
        self.assertEqual(self.drv.form(), ("abc", "", "", ""))
        # The focused field still takes the editing keys that the accelerators name.
        self.assertEqual(self.drv.wait_focus((ID_APPNAME, (0, 0)))[0], ID_APPNAME)
        for keys in (["End", "shift+Home", "ctrl+c", "End", "ctrl+v"],):
            for k in keys:
                self.wine.xdotool("key", k)
        self.assertTrue(self.wine.wait_for(lambda: self.drv.field(ID_APPNAME) == "abcabc",
                                           timeout=10))
        self.wine.xdotool("key", "ctrl+z")
        self.assertTrue(self.wine.wait_for(lambda: self.drv.field(ID_APPNAME) == "abc",
                                           timeout=10))
        for k in ("End", "shift+Home", "shift+Delete"):
            self.wine.xdotool("key", k)
        self.assertTrue(self.wine.wait_for(lambda: self.drv.field(ID_APPNAME) == "", timeout=10))
        self.wine.xdotool("key", "shift+Insert")
        self.assertTrue(self.wine.wait_for(lambda: self.drv.field(ID_APPNAME) == "abc",
                                           timeout=10))
        for k in ("End", "shift+Home", "ctrl+x"):
            self.wine.xdotool("key", k)
        self.assertTrue(self.wine.wait_for(lambda: self.drv.field(ID_APPNAME) == "", timeout=10))
        self.wine.xdotool("key", "ctrl+v")
        self.assertTrue(self.wine.wait_for(lambda: self.drv.field(ID_APPNAME) == "abc",
                                           timeout=10))
        self.drv.set_field(ID_APPNAME, "xyz")
        for k in ("End", "q"):
            self.wine.xdotool("key", k)
        self.assertTrue(self.wine.wait_for(lambda: self.drv.field(ID_APPNAME) == "xyzq",
                                           timeout=10))
        self.wine.xdotool("key", "alt+BackSpace")  # undoes the typing
        self.assertTrue(self.wine.wait_for(lambda: self.drv.field(ID_APPNAME) == "xyz",
                                           timeout=10))
        for k in ("End", "shift+Home", "ctrl+Insert", "End", "shift+Insert"):
            self.wine.xdotool("key", k)
        self.assertTrue(self.wine.wait_for(lambda: self.drv.field(ID_APPNAME) == "xyzxyz",
                                           timeout=10))
        self.assertTrue(self.drv.no_box(500))
        # The File keys work from a field: Ctrl+N refills the form (from the empty profile),
        # Ctrl+S asks for a name for the untitled document, Ctrl+O opens.
        self.wine.xdotool("key", "ctrl+n")
        self.assertTrue(self.wine.wait_for(lambda: self.drv.field(ID_APPNAME) == "", timeout=10))
        saved = self.data / "keys.qrv"
        self.wine.xdotool("key", "ctrl+s")
        self.drv.file_dialog(self.wine.to_win(saved))
        self.assertTrue(self.wine.wait_for(saved.exists, timeout=20))
        self.assertTrue(self.wine.wait_for(lambda: saved.read_bytes() == b"\r\n" * 4, timeout=10))
        self.settings_file("keys2.qrv", "keys2")
        self.wine.xdotool("key", "ctrl+o")
        self.drv.file_dialog(self.wine.to_win(self.data / "keys2.qrv"))
        self.assertTrue(self.wait_form_app_name("keys2"))

    def test_version_box_closes_by_ok_enter_and_escape(self):
        self.start_builder()
        for how in ("ok", "enter", "escape"):
            with self.subTest(how):
                self.drv.command(ID_APP_ABOUT)
                self.drv.dialog(VERSION_CAPTION)
                self.drv.dialog(VERSION_CAPTION, how)
        self.assertEqual(self.drv.form(), ("", "", "", ""))

    def test_recent_files_hand_over_and_restart(self):
        self.start_builder()
        paths = [self.settings_file("f%d.qrv" % i, "app%d" % i) for i in range(1, 6)]
        for i, p in enumerate(paths, 1):
            # A second start with a file hands it to the running builder and ends.
            r = self.wine.run(self.exe, self.wine.to_win(p), timeout=60)
            self.assertEqual(r.returncode, 0)
            self.assertTrue(self.wait_form_app_name("app%d" % i))
        self.assertEqual(self.drv.fields("frames")["count"], "1")
        expected = [(ID_MRU_FIRST + n, "&%d %s" % (n + 1, self.wine.to_win(paths[4 - n])), 0)
                    for n in range(4)]
        self.assertEqual(self.recent_items(), expected)
        # Exit ends the program without asking anything and writes the list back.
        self.drv.command(ID_APP_EXIT)
        self.assertEqual(self.wait_exit(), 0)
        self.assertEqual(self.ini_values("Recent File List"),
                         {"File%d" % (n + 1): self.wine.to_win(paths[4 - n]) for n in range(4)})
        self.start_builder()
        self.assertEqual(self.recent_items(), expected)
        # Choosing the third entry opens it and moves it to the head.
        self.drv.command(ID_MRU_FIRST + 2)
        self.assertTrue(self.wait_form_app_name("app3"))
        self.assertEqual(self.recent_items()[0][1], "&1 " + self.wine.to_win(paths[2]))

    def test_file_for_a_builder_that_is_still_starting_opens_in_a_window_of_its_own(self):
        # The first builder stops in its start: its frame is made but not shown while it tells
        # that its file cannot be opened, and then it ends.
        self.start_builder("C:\\data\\missing.qrv", wait=False)
        self.assertIn("missing.qrv", self.drv.box_text())
        first = self.proc
        try:
            path = self.settings_file("late.qrv", "late")
            self.start_builder(self.wine.to_win(path))
            self.assertEqual(self.drv.field(ID_APPNAME), "late")
            self.assertIn("late.qrv", self.drv.wait_frame()["title"])
        finally:
            self.drv.box_ok()
            self.assertEqual(first.wait(timeout=30), 0)
        self.assertEqual(self.drv.fields("frames")["count"], "1")
        self.assertEqual(self.drv.field(ID_APPNAME), "late")

    def test_builder_that_is_closing_does_not_take_a_file(self):
        # Told to close (the request still queued) or at the end of the session, a builder
        # refuses a file handed over, so that the second builder opens it itself.
        path = self.settings_file("closing.qrv", "closing")
        for state in ("close", "endsession"):
            with self.subTest(state):
                self.start_builder()
                f = self.drv.fields("handover-while", state, windowlib.hexs(self.wine.to_win(path)))
                # The posted close may win the race and end the window before the hand-over
                # arrives (nothing sent); a builder that is reached must refuse.
                if f["sent"] == "1":
                    self.assertEqual(int(f["result"], 16), 0)
                else:
                    self.assertEqual(state, "close")
                self.wait_exit()
                self.assertFalse(self.drv.frame_exists())

    def test_recent_files_are_written_when_the_session_ends(self):
        path = self.settings_file("session.qrv", "session")
        self.start_builder(self.wine.to_win(path))
        self.drv.run("endsession")
        self.wait_exit()
        self.assertEqual(self.ini_values("Recent File List"),
                         {"File1": self.wine.to_win(path)})

    def test_recent_file_that_is_gone_leaves_the_form_and_the_document(self):
        path = self.settings_file("gone.qrv", "gone")
        self.start_builder(self.wine.to_win(path))
        path.unlink()
        self.drv.set_field(ID_APPNAME, "typed")
        self.drv.command(ID_MRU_FIRST)
        self.assertIn("gone.qrv", self.drv.box_ok())
        self.assertEqual(self.drv.field(ID_APPNAME), "typed")
        # The entry is dropped; the document keeps what it read, so New shows that again.
        items = self.recent_items()
        self.assertEqual([i[:2] for i in items], [(ID_MRU_FIRST, "最新のﾌｧｲﾙ")])
        self.assertTrue(items[0][2] & GRAYED)
        self.drv.command(windowlib.ID_FILE_NEW)
        self.assertTrue(self.wait_form_app_name("gone"))

    def test_command_line_file_and_missing_file(self):
        path = self.settings_file("start.qrv", "started")
        frame = self.start_builder(self.wine.to_win(path))
        self.assertEqual(self.drv.field(ID_APPNAME), "started")
        self.assertIn("start.qrv", frame["title"])
        self.assertEqual(self.recent_items()[0][1], "&1 " + self.wine.to_win(path))
        self.stop_builder()
        self.start_builder("C:\\data\\missing.qrv", wait=False)
        self.assertIn("missing.qrv", self.drv.box_ok())
        self.assertEqual(self.wait_exit(), 0)
        self.assertFalse(self.drv.frame_exists())

    def reg_default(self, key):
        r = self.wine.run("reg", "query", key, "/ve", timeout=60)
        if r.returncode != 0:
            return None
        line = [l for l in r.stdout.decode("cp932").splitlines() if "REG_SZ" in l]
        return line[0].split("REG_SZ", 1)[1].strip() if line else None

    def test_file_type_registered_at_every_start(self):
        other = self.wine.drive_c / "other"
        other.mkdir(exist_ok=True)
        shutil.copy(self.exe, other / "quorvane.exe")
        for exe in (self.exe, other / "quorvane.exe"):
            with self.subTest(exe.parent.name):
                self.wine.run("reg", "delete", r"HKCR\QuorvaneSettingFile", "/f", timeout=60)
                self.wine.run("reg", "delete", r"HKCR\.qrv", "/f", timeout=60)
                # Even a start that ends at once (missing file) registers first.
                self.proc = self.wine.start(exe, "C:\\data\\missing.qrv")
                self.drv.box_ok()
                self.wait_exit()
                self.assertEqual(self.reg_default(r"HKCR\.qrv"), "QuorvaneSettingFile")
                self.assertEqual(self.reg_default(r"HKCR\QuorvaneSettingFile"),
                                 "QuorvanSettingFile")
                self.assertEqual(
                    self.reg_default(r"HKCR\QuorvaneSettingFile\shell\open\command"),
                    '"%s" "%%1"' % self.wine.to_win(exe))

    def test_registration_that_cannot_be_written_leaves_the_program_running(self):
        f = self.drv.fields("start-unregistrable", "QuorvaneSettingFile", self.wine.to_win(self.exe))
        try:
            self.assertEqual(f, {"frame": "1", "running": "1", "registered": "0"})
            self.drv.set_field(ID_APPNAME, "still here")
            self.assertEqual(self.drv.field(ID_APPNAME), "still here")
        finally:
            self.drv.run("close", check=False)
            self.wine.wait_for(lambda: not self.drv.frame_exists(), timeout=30)
            self.wine.run("reg", "delete", r"HKCR\QuorvaneSettingFile", "/f", timeout=60)


if __name__ == "__main__":
    unittest.main()
