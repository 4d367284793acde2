"""Driving the builder window (quorvane.exe) under Wine through the test driver.

    import windowlib
    class T(windowlib.BuilderCase):
        def test_x(self):
            self.start_builder()                       # waits for the frame
            self.drv.set_field(1002, "Demo")
            self.drv.click(1)
            self.assertEqual(self.drv.box_ok(), "完了しました")

Texts cross as hex of their Shift_JIS bytes; str values are encoded/decoded as cp932.
"""

import pathlib
import shutil
import subprocess
import time

import winelib

DRIVER = winelib.win_exe("tests/wine/driver.exe")
BUILDER = winelib.win_exe("builder/quorvane.exe")

ID_APPNAME, ID_FOLDER, ID_ARCHIVE, ID_CMD, ID_ARCHIVE_BUTTON = 1002, 1001, 1000, 1003, 1
ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_SAVE_AS = 57600, 57601, 57603, 57604
ID_MRU_FIRST, ID_APP_EXIT, ID_APP_ABOUT, ID_VIEW_STATUS_BAR = 57616, 57665, 57664, 59393
ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE = 57643, 57635, 57634, 57637
ID_NEXT_PANE, ID_PREV_PANE = 57680, 57681

DONE = "完了しました"
NO_FILES = "対象となるファイルが、存在しません"
CANNOT_OPEN = "出力ファイルがオープンできません"


def hexs(value):
    if isinstance(value, str):
        value = value.encode("cp932")
    return value.hex().upper()


def unhex(text):
    return bytes.fromhex(text)


class DriverError(AssertionError):
    pass


class Driver:
    def __init__(self, wine):
        self.wine = wine

    def run(self, *args, check=True, timeout=90):
        r = self.wine.run(DRIVER, *map(str, args), timeout=timeout)
        out = r.stdout.decode("cp932", "replace")
        if check and r.returncode != 0:
            raise DriverError("driver %s: exit %d: %s %s" % (
                " ".join(map(str, args)), r.returncode, out, r.stderr.decode("cp932", "replace")))
        return r.returncode, out

    def fields(self, *args, **kw):
        """key=value pairs of the first output line."""
        _, out = self.run(*args, **kw)
        line = out.splitlines()[0] if out else ""
        return dict(p.split("=", 1) for p in line.split() if "=" in p)

    # -- the frame and the form ------------------------------------------------------------
    def wait_frame(self, timeout_ms=30000):
        f = self.fields("wait-frame", timeout_ms)
        f["title"] = unhex(f["title"]).decode("cp932")
        f["exstyle"] = int(f["exstyle"], 16)
        return f

    def frame_exists(self):
        return self.run("no-frame", check=False)[0] != 0

    def set_field(self, ident, text):
        self.run("set", ident, hexs(text))

    def field_bytes(self, ident):
        return unhex(self.fields("get", ident)["text"])

    def field(self, ident):
        return self.field_bytes(ident).decode("cp932")

    def form(self):
        """(appName, folder, archive, cmd) as the fields show them."""
        return tuple(self.field(i) for i in (ID_APPNAME, ID_FOLDER, ID_ARCHIVE, ID_CMD))

    def fill(self, app_name, folder, archive, cmd):
        for ident, value in ((ID_APPNAME, app_name), (ID_FOLDER, folder),
                             (ID_ARCHIVE, archive), (ID_CMD, cmd)):
            self.set_field(ident, value)

    def limit(self, ident):
        return int(self.fields("limit", ident)["limit"])

    def click(self, ident):
        self.run("click", ident)

    def enter(self, ident):
        self.run("enter", ident)

    def command(self, ident):
        self.run("command", ident)

    def focus(self):
        f = self.fields("focus")
        start, end = f["sel"].split(",")
        return int(f["id"]), (int(start), int(end))

    def wait_focus(self, expected, timeout=10):
        """The focus (id, selection) once it is `expected`, or as it stands at the timeout."""
        return self.wine.wait_for(lambda: self.focus() == expected and expected,
                                  timeout=timeout) or self.focus()

    # -- message boxes and dialogs ---------------------------------------------------------
    def _box(self, command, timeout_ms):
        """The text of the box captioned "Quorvane"; every such box has one button, OK."""
        f = self.fields(command, timeout_ms)
        text = unhex(f["text"]).decode("cp932")
        if (f["buttons"], f["ok"]) != ("1", "1"):
            raise DriverError("box %r: %s buttons, ok=%s" % (text, f["buttons"], f["ok"]))
        return text

    def box_text(self, timeout_ms=30000):
        return self._box("box", timeout_ms)

    def box_ok(self, timeout_ms=30000):
        return self._box("box-ok", timeout_ms)

    def no_box(self, wait_ms=1500):
        return self.run("no-box", wait_ms, check=False)[0] == 0

    def dialog(self, caption, how="", timeout_ms=30000):
        return self.fields("dialog", hexs(caption), timeout_ms, *([how] if how else []))

    def file_dialog(self, win_path, timeout_ms=30000):
        self.run("filedlg", timeout_ms, hexs(win_path))

    def labels(self):
        """The form's static texts, measured inside the builder in their own font:
        [{"text", "face", "client": (w, h), "need": (w, h)}, ...] in the form's order."""
        _, out = self.run("labels")
        found = []
        for line in out.splitlines():
            f = dict(p.split("=", 1) for p in line.split())
            size = lambda v: tuple(int(x) for x in v.split(","))
            found.append({"text": unhex(f["text"]).decode("cp932"),
                          "face": unhex(f["face"]).decode("cp932"),
                          "client": size(f["client"]), "need": size(f["need"])})
        return found

    # -- menu and status bar ---------------------------------------------------------------
    def menu(self, init=True):
        """{"0.1": {"id":..., "state":..., "type":..., "text":...}, ...}"""
        _, out = self.run("menu", *([] if init else ["noinit"]))
        items = {}
        for line in out.splitlines():
            pos, rest = line.split(" ", 1)
            f = dict(p.split("=", 1) for p in rest.split())
            items[pos] = {"id": int(f["id"]), "state": int(f["state"], 16),
                          "type": int(f["type"], 16), "popup": f["popup"] == "1",
                          "text": unhex(f["text"]).decode("cp932")}
        return items

    def menuselect(self, ident):
        """As when the menu item `ident` is highlighted."""
        self.run("menuselect-id", ident)

    def view(self):
        """The view: scroll bars shown, client size, the form's rectangle in its client."""
        f = self.fields("view")
        ints = lambda v: tuple(int(x) for x in v.split(","))
        return {"hscroll": f["hscroll"] == "1", "vscroll": f["vscroll"] == "1",
                "client": ints(f["client"]), "form": ints(f["form"])}

    def scroll_view(self, bar, request):
        self.run("scroll-view", bar, request)

    def move_frame(self, x, y, width, height):
        self.run("move", x, y, width, height)

    def status(self):
        _, out = self.run("status")
        lines = out.splitlines()
        head = dict(p.split("=", 1) for p in lines[0].split())
        panes = [unhex(l.split("=", 1)[1]).decode("cp932") for l in lines[1:]]
        return {"visible": head["visible"] == "1", "style": int(head["style"], 16),
                "class": head["class"], "panes": panes}


class BuilderCase(winelib.WineCase):
    """A prefix with quorvane.exe copied to C:\\quorvane, and a driver."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.drv = Driver(cls.wine)
        cls.app_dir = cls.wine.drive_c / "quorvane"
        cls.app_dir.mkdir(exist_ok=True)
        shutil.copy(BUILDER, cls.app_dir / "quorvane.exe")
        cls.exe = cls.app_dir / "quorvane.exe"
        cls.ini = cls.wine.windows_dir / "quorvane.ini"
        cls.proc = None

    def tearDown(self):
        self.stop_builder()
        super().tearDown()

    def start_builder(self, *args, wait=True):
        self.proc = self.wine.start(self.exe, *args)
        if wait:
            return self.drv.wait_frame()
        return None

    def stop_builder(self):
        """Closes the window (the way a user does) and waits for the process to end."""
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.drv.run("close", check=False)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def wait_exit(self, timeout=30):
        code = self.proc.wait(timeout=timeout)
        self.proc = None
        return code

    def ini_text(self):
        """The profile as text (Shift_JIS on disk), or None when there is no file."""
        for p in self.wine.windows_dir.iterdir():
            if p.name.lower() == "quorvane.ini":
                return p.read_bytes().decode("cp932")
        return None

    def remove_ini(self):
        for p in self.wine.windows_dir.iterdir():
            if p.name.lower() == "quorvane.ini":
                p.unlink()

    def ini_values(self, section):
        text = self.ini_text()
        if text is None:
            return None
        values, current = None, None
        for line in text.splitlines():
            s = line.strip()
            if s.startswith("[") and s.endswith("]"):
                current = s[1:-1]
                if current.lower() == section.lower():
                    values = {}
                continue
            if current is not None and current.lower() == section.lower() and "=" in s:
                k, v = s.split("=", 1)
                values[k] = v
        return values
