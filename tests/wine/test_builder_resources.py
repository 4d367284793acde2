"""The resources of the builder window program, read back from the built quorvane.exe.

Every expected value is written out here as a table: the strings, menu 128, accelerator
table 128, dialogs 100 and 102, icons 128 and 129 and the stub in BINARY 101, in Japanese
(language 0x0411); the strings, the menu and the dialogs in English (0x0409) beside them, for
users who do not read Japanese. Nothing runs under Wine; winelib only tells where the build is.
"""

import struct
import unittest

import pefile

import winelib

LANG_JA = 0x0411
LANG_EN = 0x0409

RT_ICON, RT_MENU, RT_DIALOG, RT_STRING, RT_ACCELERATOR, RT_GROUP_ICON = 3, 4, 5, 6, 9, 14

# Window and control styles.
WS_POPUP, WS_CHILD, WS_VISIBLE = 0x80000000, 0x40000000, 0x10000000
WS_CAPTION, WS_BORDER, WS_SYSMENU = 0x00C00000, 0x00800000, 0x00080000
WS_GROUP, WS_TABSTOP = 0x00020000, 0x00010000
DS_SETFONT, DS_MODALFRAME = 0x40, 0x80
ES_AUTOHSCROLL = 0x80
BS_DEFPUSHBUTTON = 0x1
SS_LEFT, SS_ICON, SS_NOPREFIX = 0x0, 0x3, 0x80

# Menu item flags and accelerator flags.
MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP, MF_END = 0x1, 0x2, 0x8, 0x10, 0x80
FVIRTKEY, FSHIFT, FCONTROL, FALT = 0x1, 0x4, 0x8, 0x10
VK_BACK, VK_DELETE, VK_INSERT, VK_F6 = 0x08, 0x2E, 0x2D, 0x75

OPEN_NAMED = "指定のﾌｧｲﾙを開く"

STRINGS = {
    128: "Quorvane\n\nQuorv\nQuorvanSettingFile (*.qrv)\n.qrv\nQuorvaneSettingFile\nQuorvanSettingFile",
    57344: "Quorvane",
    57345: "ﾚﾃﾞｨ",
    57600: "新規にﾌｧｲﾙを作成\n新規ﾌｧｲﾙ",
    57601: "既存のﾌｧｲﾙを開く\n開く",
    57603: "作業中のﾌｧｲﾙを保存\n保存",
    57604: "作業中のﾌｧｲﾙに名前を付けて保存\n名前をつけて保存",
    **{i: OPEN_NAMED for i in range(57616, 57632)},
    57665: "ｱﾌﾟﾘｹｰｼｮﾝを終了し、ﾌｧｲﾙの保存を指示\n終了",
    57643: "直前に行った動作を元に戻す\n元に戻す",
    57635: "選択範囲を切り取ってｸﾘｯﾌﾟﾎﾞｰﾄﾞに保存\n切り取り",
    57634: "選択範囲をｺﾋﾟｰしてｸﾘｯﾌﾟﾎﾞｰﾄﾞに保存\nｺﾋﾟ-",
    57637: "ｸﾘｯﾌﾟﾎﾞｰﾄﾞの内容を貼り付け\n貼り付け",
    59393: "ｽﾃｰﾀｽ ﾊﾞｰの表示/非表示\nｽﾃｰﾀｽ ﾊﾞｰの表示/非表示",
    57664: "ﾌﾟﾛｸﾞﾗﾑの情報、ﾊﾞｰｼﾞｮﾝそして著作権を表示\nﾊﾞｰｼﾞｮﾝ情報",
    59136: "EXT",
    59137: "CAP",
    59138: "NUM",
    59139: "SCRL",
    59140: "上書",
    59141: "記録",
    59142: "ｶﾅ",
    # Commands that are no menu item of the program, and the system menu.
    57602: "作業中のﾌｧｲﾙを閉じる\n閉じる",
    57632: "選択範囲を消去\n消去",
    57633: "すべてを消去\nすべて消去",
    57636: "指定した文字列を検索\n検索",
    57640: "直前に行った動作を繰り返す\n繰り返し",
    57641: "指定した文字列を別の文字列に置換\n置換",
    57642: "ﾌｧｲﾙ内のすべてを選択\nすべて選択",
    57644: "取り消した動作をやり直す\nやり直し",
    57653: "作業中のｳｨﾝﾄﾞｳを分割\n分割",
    57680: "次のｳｨﾝﾄﾞｳ ﾍﾟｲﾝに切り替え\n次のﾍﾟｲﾝ",
    57681: "前のｳｨﾝﾄﾞｳ ﾍﾟｲﾝに切り替え\n前のﾍﾟｲﾝ",
    61184: "ｳｨﾝﾄﾞｳのｻｲｽﾞを変更\nｻｲｽﾞ変更",
    61185: "ｳｨﾝﾄﾞｳの位置を変更\n移動",
    61186: "ｳｨﾝﾄﾞｳをｱｲｺﾝ化\n最小化",
    61187: "ｳｨﾝﾄﾞｳを最大表示\n最大化",
    61188: "次のｳｨﾝﾄﾞｳに切り替え\n次のｳｨﾝﾄﾞｳ",
    61189: "前のｳｨﾝﾄﾞｳに切り替え\n前のｳｨﾝﾄﾞｳ",
    61190: "作業中のｳｨﾝﾄﾞｳを閉じ、ﾌｧｲﾙの保存を指示\n閉じる",
    61202: "ｳｨﾝﾄﾞｳを通常のｻｲｽﾞに戻す\n元のｻｲｽﾞに戻す",
    61203: "ｱﾌﾟﾘｹｰｼｮﾝの切り替え\nﾀｽｸ一覧",
}

OPEN_THIS = "Open this file"

ENGLISH_STRINGS = {
    128: STRINGS[128],
    57344: "Quorvane",
    57345: "Ready",
    57600: "Create a new file\nNew File",
    57601: "Open an existing file\nOpen",
    57603: "Save the file you are working on\nSave",
    57604: "Save the file you are working on under a new name\nSave As",
    **{i: OPEN_THIS for i in range(57616, 57632)},
    57665: "Quit the application, with the choice to save the file\nExit",
    57643: "Undo the last action\nUndo",
    57635: "Cut the selection to the Clipboard\nCut",
    57634: "Copy the selection to the Clipboard\nCopy",
    57637: "Paste what the Clipboard holds\nPaste",
    59393: "Show or hide the status bar\nShow or Hide the Status Bar",
    57664: "Show the program's information, version and copyright\nAbout",
    59136: "EXT",
    59137: "CAP",
    59138: "NUM",
    59139: "SCRL",
    59140: "OVR",
    59141: "REC",
    59142: "KANA",
    57602: "Close the file you are working on\nClose",
    57632: "Erase the selection\nErase",
    57633: "Erase everything\nErase All",
    57636: "Find the given text\nFind",
    57640: "Repeat the last action\nRepeat",
    57641: "Replace the given text with another\nReplace",
    57642: "Select everything in the file\nSelect All",
    57644: "Redo the action undone\nRedo",
    57653: "Split the window you are working in\nSplit",
    57680: "Switch to the next window pane\nNext Pane",
    57681: "Switch to the previous window pane\nPrevious Pane",
    61184: "Change the window's size\nSize",
    61185: "Change the window's position\nMove",
    61186: "Reduce the window to an icon\nMinimize",
    61187: "Show the window at its full size\nMaximize",
    61188: "Switch to the next window\nNext Window",
    61189: "Switch to the previous window\nPrevious Window",
    61190: "Close the window you are working in, with the choice to save the file\nClose",
    61202: "Give the window its normal size again\nRestore",
    61203: "Switch to another application\nTask List",
}

SEP = ("", 0, 0)
# (text, id, flags) for items; (text, [items]) for pop-ups.
MENU = [
    ("ﾌｧｲﾙ(&F)", [
        ("新規作成(&N)\tCtrl+N", 57600, 0),
        ("開く(&O)...\tCtrl+O", 57601, 0),
        ("上書き保存(&S)\tCtrl+S", 57603, 0),
        ("名前を付けて保存(&A)...", 57604, 0),
        SEP,
        ("最新のﾌｧｲﾙ", 57616, MF_GRAYED),
        SEP,
        ("ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)", 57665, 0),
    ]),
    ("編集(&E)", [
        ("元に戻す(&U)\tCtrl+Z", 57643, 0),
        SEP,
        ("切り取り(&T)\tCtrl+X", 57635, 0),
        ("ｺﾋﾟｰ(&C)\tCtrl+C", 57634, 0),
        ("貼り付け(&P)\tCtrl+V", 57637, 0),
    ]),
    ("表示(&V)", [
        ("ｽﾃｰﾀｽ ﾊﾞｰ(&S)", 59393, 0),
    ]),
    ("ﾍﾙﾌﾟ(&H)", [
        ("ﾊﾞｰｼﾞｮﾝ情報(Quorvane) (&A)...", 57664, 0),
    ]),
]

ENGLISH_MENU = [
    ("&File", [
        ("&New\tCtrl+N", 57600, 0),
        ("&Open...\tCtrl+O", 57601, 0),
        ("&Save\tCtrl+S", 57603, 0),
        ("Save &As...", 57604, 0),
        SEP,
        ("Recent File", 57616, MF_GRAYED),
        SEP,
        ("E&xit", 57665, 0),
    ]),
    ("&Edit", [
        ("&Undo\tCtrl+Z", 57643, 0),
        SEP,
        ("Cu&t\tCtrl+X", 57635, 0),
        ("&Copy\tCtrl+C", 57634, 0),
        ("&Paste\tCtrl+V", 57637, 0),
    ]),
    ("&View", [
        ("&Status Bar", 59393, 0),
    ]),
    ("&Help", [
        ("&About Quorvane...", 57664, 0),
    ]),
]

# (flags, virtual key, command) in stored order.
ACCELERATORS = [
    (FVIRTKEY | FCONTROL, ord("N"), 57600),
    (FVIRTKEY | FCONTROL, ord("O"), 57601),
    (FVIRTKEY | FCONTROL, ord("S"), 57603),
    (FVIRTKEY | FCONTROL, ord("Z"), 57643),
    (FVIRTKEY | FCONTROL, ord("X"), 57635),
    (FVIRTKEY | FCONTROL, ord("C"), 57634),
    (FVIRTKEY | FCONTROL, ord("V"), 57637),
    (FVIRTKEY | FALT, VK_BACK, 57643),
    (FVIRTKEY | FSHIFT, VK_DELETE, 57635),
    (FVIRTKEY | FCONTROL, VK_INSERT, 57634),
    (FVIRTKEY | FSHIFT, VK_INSERT, 57637),
    (FVIRTKEY, VK_F6, 57680),
    (FVIRTKEY | FSHIFT, VK_F6, 57681),
]

FONT_FACE = "ＭＳ Ｐゴシック"
EDIT_STYLE = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL
LABEL_STYLE = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT

# Control rows: (id, class, text, x, y, w, h, style); an int text is a resource ordinal.
DIALOGS = {
    102: {
        "style": DS_SETFONT | WS_CHILD, "rect": (0, 0, 211, 191), "caption": "",
        "font": (9, FONT_FACE), "weight": 400, "italic": 0, "charset": 1,
        "controls": [
            (1002, "Edit", "", 7, 20, 197, 14, EDIT_STYLE),
            (1001, "Edit", "", 7, 61, 197, 14, EDIT_STYLE),
            (1000, "Edit", "", 7, 103, 197, 14, EDIT_STYLE),
            (1003, "Edit", "", 7, 143, 197, 14, EDIT_STYLE),
            (1, "Button", "ARCHIVE", 154, 170, 50, 14,
             WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON),
            (-1, "Static", "ｱｰｶｲﾌﾞするﾌｧｲﾙの存在するﾌｫﾙﾀﾞ", 7, 48, 113, 8, LABEL_STYLE),
            (-1, "Static", "出力ｱｰｶｲﾌﾞﾌｧｲﾙ(*.exe)", 7, 91, 72, 8, LABEL_STYLE),
            (-1, "Static", "ｱﾌﾟﾘｹｰｼｮﾝの名前", 7, 7, 66, 8, LABEL_STYLE),
            (-1, "Static", "解凍後に実行されるｺﾏﾝﾄﾞﾗｲﾝ", 7, 131, 88, 8, LABEL_STYLE),
        ],
    },
    100: {
        "style": 0x80C800C0, "rect": (0, 0, 218, 35), "caption": "ﾊﾞｰｼﾞｮﾝ情報 Quorvane",
        "font": (9, FONT_FACE),
        "controls": [
            (-1, "Static", 128, 7, 1, 20, 20, 0x50000003),
            (-1, "Static", "Quorvane Version 1.0", 40, 7, 119, 8, 0x50020080),
            (-1, "Static", None, 40, 18, 131, 8, 0x50020000),    # the credit: any one line
            (1, "Button", "OK", 179, 14, 32, 14, 0x50030001),
        ],
    },
}

# The English form: the same fields and button, its labels as wide as the fields.
ENGLISH_DIALOGS = {
    102: dict(DIALOGS[102], font=(8, "MS Shell Dlg"), controls=DIALOGS[102]["controls"][:5] + [
        (-1, "Static", "Folder that holds the files to archive", 7, 48, 197, 8, LABEL_STYLE),
        (-1, "Static", "Output archive file (*.exe)", 7, 91, 197, 8, LABEL_STYLE),
        (-1, "Static", "Application name", 7, 7, 197, 8, LABEL_STYLE),
        (-1, "Static", "Command line run after extraction", 7, 131, 197, 8, LABEL_STYLE),
    ]),
    100: dict(DIALOGS[100], caption="About Quorvane", font=(8, "MS Shell Dlg")),
}

# What each language has: (language, strings, menu, dialogs).
LANGUAGES = [(LANG_JA, STRINGS, MENU, DIALOGS), (LANG_EN, ENGLISH_STRINGS, ENGLISH_MENU, ENGLISH_DIALOGS)]
# The types that are in both languages; every other resource is one, in Japanese.
BOTH_LANGUAGES = (RT_MENU, RT_DIALOG, RT_STRING)

CONTROL_CLASSES = {0x80: "Button", 0x81: "Edit", 0x82: "Static",
                   0x83: "ListBox", 0x84: "ScrollBar", 0x85: "ComboBox"}


# --- readers of the binary resource formats ------------------------------------------------

class Cursor:
    """Little-endian reads over one resource's bytes."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def wstr(self):
        end = self.pos
        while self.data[end:end + 2] != b"\0\0":
            end += 2
            if end >= len(self.data):
                raise ValueError("unterminated UTF-16 string at %d" % self.pos)
        text = self.data[self.pos:end].decode("utf-16-le")
        self.pos = end + 2
        return text

    def sz_or_ord(self):
        """None for 0x0000, an int for 0xFFFF + ordinal, else a string."""
        first = struct.unpack_from("<H", self.data, self.pos)[0]
        if first == 0:
            self.pos += 2
            return None
        if first == 0xFFFF:
            self.pos += 2
            return self.take("H")
        return self.wstr()

    def align4(self):
        self.pos = (self.pos + 3) & ~3


def parse_strings(blocks):
    """blocks: {block id: bytes} of RT_STRING; returns {string id: text} of the non-empty ones."""
    out = {}
    for block, data in blocks.items():
        c = Cursor(data)
        for i in range(16):
            n = c.take("H")
            if n:
                out[(block - 1) * 16 + i] = data[c.pos:c.pos + 2 * n].decode("utf-16-le")
                c.pos += 2 * n
    return out


def parse_menu(data):
    c = Cursor(data)
    version, offset = c.take("HH")
    assert version == 0, "not a standard menu template"
    c.pos += offset

    def items():
        out = []
        while True:
            flags = c.take("H")
            if flags & MF_POPUP:
                text = c.wstr()
                out.append((text, items(), flags & ~(MF_POPUP | MF_END)))
            else:
                cmd = c.take("H")
                out.append((c.wstr(), cmd, flags & ~MF_END))
            if flags & MF_END:
                return out
    return items()


def parse_accelerators(data):
    entries = [struct.unpack_from("<HHHH", data, off)[:3] for off in range(0, len(data), 8)]
    return entries


def parse_dialog(data):
    c = Cursor(data)
    d = {}
    ex = data[2:4] == b"\xff\xff"
    if ex:
        ver, _sig, _help, d["exstyle"], d["style"], count = c.take("HHIIIH")
        assert ver == 1
    else:
        d["style"], d["exstyle"], count = c.take("IIH")
    d["rect"] = c.take("hhhh")
    d["menu"], d["class"], d["caption"] = c.sz_or_ord(), c.sz_or_ord(), c.wstr()
    d["font"] = None
    if d["style"] & DS_SETFONT:
        size = c.take("H")
        if ex:
            d["weight"], d["italic"], d["charset"] = c.take("HBB")
        d["font"] = (size, c.wstr())
    d["controls"] = []
    for _ in range(count):
        c.align4()
        if ex:
            _help, exstyle, style, x, y, w, h, cid = c.take("IIIhhhhi")
        else:
            style, exstyle, x, y, w, h, cid = c.take("IIhhhhh")
        cls = c.sz_or_ord()
        cls = CONTROL_CLASSES.get(cls, cls) if isinstance(cls, int) else cls
        text = c.sz_or_ord()
        extra = c.take("H")
        c.pos += extra
        d["controls"].append({"id": cid, "class": cls, "text": "" if text is None else text,
                              "rect": (x, y, w, h), "style": style, "exstyle": exstyle})
    return d


def parse_group_icon(data):
    c = Cursor(data)
    _reserved, kind, count = c.take("HHH")
    assert kind == 1, "not an icon group"
    return [c.take("BBBBHHIH") for _ in range(count)]


# --- the test -------------------------------------------------------------------------------

class BuilderResourcesTest(unittest.TestCase):
    EXE = winelib.win_exe("builder/quorvane.exe")

    @classmethod
    def setUpClass(cls):
        if not cls.EXE.exists():
            raise unittest.SkipTest("%s is not built yet" % cls.EXE)
        pe = pefile.PE(str(cls.EXE), fast_load=True)
        pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        cls.resources = {}      # (type, name) -> [(lang, bytes)]; type/name an int or a str
        cls.order = []          # (type, name) in directory order
        for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            rtype = str(t.name) if t.name is not None else t.id
            for n in t.directory.entries:
                name = str(n.name) if n.name is not None else n.id
                cls.order.append((rtype, name))
                for leaf in n.directory.entries:
                    s = leaf.data.struct
                    cls.resources.setdefault((rtype, name), []).append(
                        (leaf.id, pe.get_data(s.OffsetToData, s.Size)))
        pe.close()

    def one(self, rtype, name, lang=LANG_JA):
        """The resource's bytes in `lang`; it must exist in Japanese, and in English too
        where its type is one of BOTH_LANGUAGES, and in no other language."""
        entries = self.resources.get((rtype, name))
        self.assertIsNotNone(entries, "resource type %r name %r missing" % (rtype, name))
        want = [LANG_JA, LANG_EN] if rtype in BOTH_LANGUAGES else [LANG_JA]
        self.assertEqual(sorted(l for l, _ in entries), sorted(want),
                         "languages of type %r name %r" % (rtype, name))
        return dict(entries)[lang]

    def of_type(self, rtype, lang=LANG_JA):
        return {name: self.one(rtype, name, lang) for (t, name) in self.resources if t == rtype}

    def test_string_table(self):
        self.assertEqual(len(STRINGS), 57)
        for lang, want, _, _ in LANGUAGES:
            strings = parse_strings(self.of_type(RT_STRING, lang))
            for sid, text in sorted(want.items()):
                with self.subTest(lang=lang, id=sid):
                    self.assertEqual(strings.get(sid), text)
            self.assertEqual(sorted(strings), sorted(STRINGS), "string ids")
        for sid, text in ENGLISH_STRINGS.items():
            self.assertTrue(text.isascii(), sid)

    def test_texts_survive_code_page_932(self):
        # The program shows these through the ANSI interface: they must map to Shift_JIS
        # with half-width katakana as single bytes.
        strings = parse_strings(self.of_type(RT_STRING))
        self.assertEqual(strings[57345].encode("cp932"), bytes.fromhex("DAC3DEA8"))
        self.assertEqual(strings[59142].encode("cp932"), bytes.fromhex("B6C5"))
        for sid, text in strings.items():
            with self.subTest(id=sid):
                text.encode("cp932")

    def test_menu(self):
        for lang, _, want, _ in LANGUAGES:
            menu = parse_menu(self.one(RT_MENU, 128, lang))
            self.assertEqual([m[0] for m in menu], [m[0] for m in want], "pop-up texts")
            for (text, items, flags), (want_text, want_items) in zip(menu, want):
                with self.subTest(popup=want_text):
                    self.assertEqual(flags, 0)
                    self.assertEqual(items, want_items)
            self.assertEqual(len(menu), 4)
        # Both menus hold the same commands in the same places.
        ids = lambda menu: [[item[1] for item in items] for _, items in menu]
        self.assertEqual(ids(ENGLISH_MENU), ids(MENU))

    def test_accelerators(self):
        table = parse_accelerators(self.one(RT_ACCELERATOR, 128))
        self.assertEqual(len(table), 13)
        for i, ((flags, key, cmd), want) in enumerate(zip(table, ACCELERATORS)):
            with self.subTest(entry=i):
                self.assertEqual((flags & ~0x80, key, cmd), want)
                self.assertEqual(bool(flags & 0x80), i == len(table) - 1, "end mark")

    def test_dialogs(self):
        for lang, did, want in [(l, i, w) for l, _, _, d in LANGUAGES for i, w in d.items()]:
            with self.subTest(lang=lang, dialog=did):
                d = parse_dialog(self.one(RT_DIALOG, did, lang))
                self.assertEqual(hex(d["style"]), hex(want["style"]))
                self.assertEqual(d["exstyle"], 0)
                self.assertEqual(d["rect"], want["rect"])
                self.assertIsNone(d["menu"])
                self.assertIsNone(d["class"])
                self.assertEqual(d["caption"], want["caption"])
                self.assertEqual(d["font"], want["font"])
                for key in ("weight", "italic", "charset"):
                    if key in want:
                        self.assertEqual(d.get(key), want[key], key)
                self.assertEqual(len(d["controls"]), len(want["controls"]))
                for n, (got, row) in enumerate(zip(d["controls"], want["controls"]), 1):
                    cid, cls, text, x, y, w, h, style = row
                    with self.subTest(dialog=did, control=n):
                        self.assertEqual(got["id"] if got["id"] != 0xFFFF else -1, cid)
                        self.assertEqual(got["class"].lower(), cls.lower())
                        if text is None:
                            self.assertIsInstance(got["text"], str)
                            self.assertGreater(len(got["text"].strip()), 0)
                            self.assertNotIn("\n", got["text"])
                        else:
                            self.assertEqual(got["text"], text)
                        self.assertEqual(got["rect"], (x, y, w, h))
                        self.assertEqual(hex(got["style"]), hex(style))
                        self.assertEqual(got["exstyle"], 0)

    def test_icons(self):
        groups = self.of_type(RT_GROUP_ICON)
        self.assertEqual(sorted(groups), [128, 129])
        first_group = next(name for (t, name) in self.order if t == RT_GROUP_ICON)
        self.assertEqual(first_group, 128, "icon 128 must be the program file's icon")
        images = []
        for gid in (128, 129):
            with self.subTest(group=gid):
                entries = parse_group_icon(groups[gid])
                self.assertEqual(len(entries), 1)
                w, h, colours, _res, planes, bits, size, icon_id = entries[0]
                self.assertEqual((w, h, colours, planes, bits), (32, 32, 16, 1, 4))
                image = self.one(RT_ICON, icon_id)
                self.assertEqual(len(image), size)
                images.append(image)
        self.assertEqual(images[0], images[1], "icons 128 and 129 differ")
        source = (winelib.SOURCE_DIR / "builder" / "res" / "quorvane.ico").read_bytes()
        self.assertEqual(images[0], source[22:], "the image of builder/res/quorvane.ico")
        self.check_picture(images[0])

    def check_picture(self, image):
        hdr_size, width, height, planes, bits = struct.unpack_from("<IiiHH", image)
        self.assertEqual((hdr_size, width, height, planes, bits), (40, 32, 64, 1, 4))
        palette = [tuple(image[40 + 4 * i:43 + 4 * i]) for i in range(16)]   # B, G, R
        xor = image[40 + 64:40 + 64 + 32 * 16]
        mask = image[40 + 64 + 32 * 16:]
        self.assertEqual(len(mask), 32 * 4)
        colours = set()
        transparent = 0
        for y in range(32):
            for x in range(32):
                if mask[y * 4 + x // 8] >> (7 - x % 8) & 1:
                    transparent += 1
                    continue
                byte = xor[y * 16 + x // 2]
                colours.add(palette[byte >> 4 if x % 2 == 0 else byte & 15])
        self.assertGreater(transparent, 32 * 32 // 2, "the ground is transparent")
        self.assertIn((0, 0, 0), colours, "black shadow")
        greens = {c for c in colours if c[1] > 0 and c[0] == 0 and c[2] == 0}
        self.assertTrue(greens, "green letters")
        self.assertLessEqual(colours, {(0, 0, 0)} | greens)

    def test_stub_is_binary_101(self):
        stub = winelib.win_exe("extractor/ostrel.exe")
        if not stub.exists():
            self.skipTest("%s is not built yet" % stub)
        self.assertEqual(self.one("BINARY", 101), stub.read_bytes())


if __name__ == "__main__":
    unittest.main()
