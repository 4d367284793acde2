// Test driver for the builder window: one command per run, for the Python tests to script.
//
//   driver.exe wait-frame 20000        hwnd=0x.. pid=N exstyle=0x.. title=HEX
//   driver.exe set 1002 48656C6C6F     the edit field 1002 of the form gets "Hello"
//   driver.exe get 1002                text=HEX
//   driver.exe click 1 | enter 1003    BM_CLICK posted / Enter posted to the field
//   driver.exe command 57603           WM_COMMAND posted to the frame
//   driver.exe box 20000               text=HEX of the message box captioned "Quorvane",
//                                      buttons=N visible buttons, ok=1 when one is IDOK
//   driver.exe box-ok 20000            ... and closes it with OK
//   driver.exe focus                   id=N class=NAME sel=START,END
//   driver.exe menu                    one line per item, after WM_INITMENUPOPUP
//   driver.exe status                  the status bar: visible, style, panes' texts
//   driver.exe start-unregistrable T X the type key T made volatile, then X started
//   driver.exe run-line HEX            starts the command line HEX (code page 932) as it
//                                      stands, no quoting added; waits: code=N
//   driver.exe endsession              as at log-off: WM_QUERYENDSESSION, WM_ENDSESSION, ended
//   driver.exe handover-while close HEX  a close posted (or: endsession, the session ended),
//                                      then the file HEX handed over: sent=1 result=0x..
//   driver.exe view                    the view's scroll bars, client size, the form's place
//   driver.exe scroll-view v 7         WM_VSCROLL (or h: WM_HSCROLL) with that request
//   driver.exe menuselect-id 61536     WM_MENUSELECT for that id, as when it is highlighted;
//                                      menuselect-id close: as when the menu closes
//   driver.exe filedlg 20000 HEX       types a name into the open/save dialog and presses OK
//   driver.exe labels                  one line per static text of the form: its client size,
//                                      the size its text needs in its own font, the font's face
//                                      and the text (measured inside the builder)
//
// Texts travel as hex of their bytes (Shift_JIS), so every byte is exact. Exit code 0 when
// the command did its work, 1 when not (the reason on stderr), 2 for bad usage.
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const char kFrameClass[] = "QuorvaneFrame";
const char kBoxCaption[] = "Quorvane";

std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool Unhex(const char* hex, std::string* out) {
  out->clear();
  size_t n = strlen(hex);
  if (n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    char byte[3] = {hex[i], hex[i + 1], 0};
    char* end = nullptr;
    long v = strtol(byte, &end, 16);
    if (*end) return false;
    out->push_back(static_cast<char>(v));
  }
  return true;
}

int Fail(const char* why) {
  fprintf(stderr, "driver: %s\n", why);
  return 1;
}

std::string ClassOf(HWND h) {
  char buf[256] = {};
  GetClassNameA(h, buf, sizeof buf);
  return buf;
}

std::string TextOf(HWND h) {
  // WM_GETTEXT crosses processes; GetWindowTextA does not.
  LRESULT n = SendMessageA(h, WM_GETTEXTLENGTH, 0, 0);
  std::vector<char> buf(static_cast<size_t>(n) + 64, '\0');
  LRESULT got = SendMessageA(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
  return std::string(buf.data(), got > 0 ? static_cast<size_t>(got) : 0);
}

// The first visible builder frame: a builder that is still starting has a frame that is not
// shown yet, and another builder's may stand beside it.
HWND FindFrame(DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    for (HWND h = FindWindowA(kFrameClass, nullptr); h;
         h = FindWindowExA(nullptr, h, kFrameClass, nullptr)) {
      if (IsWindowVisible(h)) return h;
    }
    if (GetTickCount() - start >= timeoutMs) return nullptr;
    Sleep(50);
  }
}

struct ChildSearch {
  int id;
  HWND found;
};

BOOL CALLBACK FindChildProc(HWND h, LPARAM lp) {
  ChildSearch* s = reinterpret_cast<ChildSearch*>(lp);
  if (GetDlgCtrlID(h) == s->id && !s->found) {
    std::string c = ClassOf(h);
    if (lstrcmpiA(c.c_str(), "Edit") == 0 || lstrcmpiA(c.c_str(), "Button") == 0) {
      s->found = h;
      return FALSE;
    }
  }
  return TRUE;
}

HWND FindControl(HWND root, int id) {
  ChildSearch s = {id, nullptr};
  EnumChildWindows(root, FindChildProc, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

struct BoxSearch {
  const char* caption;
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindBoxProc(HWND h, LPARAM lp) {
  BoxSearch* s = reinterpret_cast<BoxSearch*>(lp);
  if (!IsWindowVisible(h) || ClassOf(h) != "#32770") return TRUE;
  if (s->caption && TextOf(h) != s->caption) return TRUE;
  if (s->pid) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid != s->pid) return TRUE;
  }
  s->found = h;
  return FALSE;
}

HWND FindDialog(const char* caption, DWORD pid, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    BoxSearch s = {caption, pid, nullptr};
    EnumWindows(FindBoxProc, reinterpret_cast<LPARAM>(&s));
    if (s.found) return s.found;
    if (GetTickCount() - start >= timeoutMs) return nullptr;
    Sleep(50);
  }
}

bool WaitGone(HWND h, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (IsWindow(h) && IsWindowVisible(h)) {
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(50);
  }
  return true;
}

DWORD ProcessOf(HWND h) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return pid;
}

// Text of a status-bar pane: the buffer must live in the bar's process.
std::string PaneText(HWND bar, int pane) {
  DWORD pid = ProcessOf(bar);
  HANDLE proc = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!proc) return "?";
  LRESULT len = SendMessageA(bar, SB_GETTEXTLENGTHA, pane, 0);
  size_t n = LOWORD(len) + 16;
  void* remote = VirtualAllocEx(proc, nullptr, n, MEM_COMMIT, PAGE_READWRITE);
  std::string out;
  if (remote) {
    SendMessageA(bar, SB_GETTEXTA, pane, reinterpret_cast<LPARAM>(remote));
    std::vector<char> buf(n, '\0');
    SIZE_T got = 0;
    ReadProcessMemory(proc, remote, buf.data(), n, &got);
    out.assign(buf.data(), strnlen(buf.data(), n));
    VirtualFreeEx(proc, remote, 0, MEM_RELEASE);
  }
  CloseHandle(proc);
  return out;
}

// Starts the command line as it stands (no quoting added).
bool Start(std::string line, PROCESS_INFORMATION* pi) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  *pi = {};
  return CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        pi) != 0;
}

int Usage() {
  fprintf(stderr, "usage: driver COMMAND ARGS (see the source)\n");
  return 2;
}

}  // namespace

// ---- reading the menu inside the builder ------------------------------------------------
// Menus belong to the process that made them: another process cannot read their items. The
// driver maps itself into the builder (LoadLibraryA in a remote thread) and runs the dump
// there. Mapped so, its imports are not bound and its own data may not be relocated: the
// dump calls the system through pointers handed over in the request (the system DLLs sit
// at the same addresses in both processes) and uses no static data or string literal.
// Where a listing made inside the builder goes, and the calls that write it.
struct ListingOut {
  char outPath[MAX_PATH];
  decltype(&wsprintfA) format;
  decltype(&CreateFileA) createFile;
  decltype(&WriteFile) writeFile;
  decltype(&CloseHandle) closeHandle;
};

struct MenuDumpRequest {
  ListingOut out;
  HWND frame;
  int init;                 // send WM_INITMENUPOPUP to each pop-up first
  char lineFormat[64];      // "%s%d id=%u type=0x%X state=0x%X popup=%d text="
  char subFormat[8];        // "%s%d."
  decltype(&GetMenu) getMenu;
  decltype(&GetMenuItemCount) getMenuItemCount;
  decltype(&GetMenuItemInfoA) getMenuItemInfo;
  decltype(&SendMessageA) sendMessage;
};

static char HexDigit(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10); }

// Appends the hex of a NUL-terminated text while room is left; the new length.
static int AppendHex(char* line, int len, int room, const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
       *p && len + 4 < room; ++p) {
    line[len++] = HexDigit(*p >> 4);
    line[len++] = HexDigit(*p & 15);
  }
  return len;
}

static void DumpMenuLevel(const MenuDumpRequest* r, HANDLE file, HMENU menu, const char* prefix) {
  int count = r->getMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    char text[512];
    text[0] = 0;
    MENUITEMINFOA info;
    for (size_t k = 0; k < sizeof info; ++k) reinterpret_cast<volatile char*>(&info)[k] = 0;
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_SUBMENU | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = sizeof text - 1;
    if (!r->getMenuItemInfo(menu, i, TRUE, &info)) continue;
    if (info.hSubMenu && r->init) {
      r->sendMessage(r->frame, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(info.hSubMenu),
                     MAKELPARAM(i, FALSE));
      info.dwTypeData = text;  // the update may have rewritten the item: read it again
      info.cch = sizeof text - 1;
      r->getMenuItemInfo(menu, i, TRUE, &info);
    }
    char line[1400];
    int len = r->out.format(line, r->lineFormat, prefix, i, info.wID, info.fType, info.fState,
                        info.hSubMenu ? 1 : 0);
    len = AppendHex(line, len, static_cast<int>(sizeof line), text);
    line[len++] = '\n';
    DWORD written;
    r->out.writeFile(file, line, len, &written, nullptr);
    if (info.hSubMenu) {
      char sub[64];
      r->out.format(sub, r->subFormat, prefix, i);
      DumpMenuLevel(r, file, info.hSubMenu, sub);
    }
  }
}

extern "C" __declspec(dllexport) DWORD WINAPI DriverDumpMenus(LPVOID param) {
  const MenuDumpRequest* r = static_cast<const MenuDumpRequest*>(param);
  HANDLE file = r->out.createFile(r->out.outPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  HMENU bar = r->getMenu(r->frame);
  if (bar) {
    r->sendMessage(r->frame, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
    char empty[1] = {0};
    DumpMenuLevel(r, file, bar, empty);
  }
  r->out.closeHandle(file);
  return bar ? 0 : 3;
}

// ---- measuring the form's labels inside the builder ---------------------------------------
// A font handle means nothing in another process, so the measuring runs in the builder, under
// the same rules as the menu dump: the system through pointers, no static data.
struct LabelDumpRequest {
  ListingOut out;
  HWND form;
  char lineFormat[96];      // "id=%d client=%d,%d need=%d,%d face="
  char textField[8];        // " text="
  char staticClass[8];      // "Static"
  decltype(&GetWindow) getWindow;
  decltype(&GetClassNameA) getClassName;
  decltype(&GetWindowTextA) getWindowText;
  decltype(&GetDlgCtrlID) getDlgCtrlId;
  decltype(&GetClientRect) getClientRect;
  decltype(&GetDC) getDc;
  decltype(&ReleaseDC) releaseDc;
  decltype(&SelectObject) selectObject;
  decltype(&GetTextExtentPoint32A) getTextExtent;
  decltype(&GetTextFaceA) getTextFace;
  decltype(&SendMessageA) sendMessage;
  decltype(&lstrcmpiA) compare;
};

extern "C" __declspec(dllexport) DWORD WINAPI DriverDumpLabels(LPVOID param) {
  const LabelDumpRequest* r = static_cast<const LabelDumpRequest*>(param);
  HANDLE file = r->out.createFile(r->out.outPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  int count = 0;
  for (HWND c = r->getWindow(r->form, GW_CHILD); c; c = r->getWindow(c, GW_HWNDNEXT)) {
    char cls[32];
    r->getClassName(c, cls, sizeof cls);
    if (r->compare(cls, r->staticClass) != 0) continue;
    char text[256];
    int n = r->getWindowText(c, text, sizeof text);
    RECT client;
    r->getClientRect(c, &client);
    HDC dc = r->getDc(c);
    HGDIOBJ old = r->selectObject(dc, reinterpret_cast<HGDIOBJ>(r->sendMessage(c, WM_GETFONT, 0, 0)));
    SIZE need = {0, 0};
    r->getTextExtent(dc, text, n, &need);
    char face[LF_FACESIZE + 1];
    face[0] = 0;
    r->getTextFace(dc, sizeof face, face);
    r->selectObject(dc, old);
    r->releaseDc(c, dc);
    char line[1400];
    int len = r->out.format(line, r->lineFormat, r->getDlgCtrlId(c), static_cast<int>(client.right),
                        static_cast<int>(client.bottom), static_cast<int>(need.cx),
                        static_cast<int>(need.cy));
    len = AppendHex(line, len, 700, face);
    for (const char* p = r->textField; *p; ++p) line[len++] = *p;
    len = AppendHex(line, len, static_cast<int>(sizeof line) - 2, text);
    line[len++] = '\n';
    DWORD written;
    r->out.writeFile(file, line, len, &written, nullptr);
    ++count;
  }
  r->out.closeHandle(file);
  return count ? 0 : 3;
}

namespace {

// Runs fn(arg) in the builder's process with the driver mapped there; its exit code.
bool RunInside(HWND frame, LPTHREAD_START_ROUTINE local, const void* arg, size_t argSize,
               DWORD* result) {
  HANDLE proc = OpenProcess(PROCESS_ALL_ACCESS, FALSE, ProcessOf(frame));
  if (!proc) return false;
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  bool ok = false;
  void* remote = VirtualAllocEx(proc, nullptr, 4096 + argSize, MEM_COMMIT, PAGE_READWRITE);
  if (remote) {
    char* remoteArg = static_cast<char*>(remote) + MAX_PATH;
    WriteProcessMemory(proc, remote, self, sizeof self, nullptr);
    WriteProcessMemory(proc, remoteArg, arg, argSize, nullptr);
    FARPROC loadLibrary = GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA");
    HANDLE t = CreateRemoteThread(proc, nullptr, 0,
                                  reinterpret_cast<LPTHREAD_START_ROUTINE>(loadLibrary), remote,
                                  0, nullptr);
    DWORD base = 0;
    if (t) {
      WaitForSingleObject(t, 20000);
      GetExitCodeThread(t, &base);
      CloseHandle(t);
    }
    if (!base) fprintf(stderr, "driver: LoadLibraryA in the builder failed (%lu)\n", GetLastError());
    if (base) {
      UINT_PTR rva = reinterpret_cast<UINT_PTR>(local) -
                     reinterpret_cast<UINT_PTR>(GetModuleHandleA(nullptr));
      t = CreateRemoteThread(proc, nullptr, 0,
                             reinterpret_cast<LPTHREAD_START_ROUTINE>(base + rva), remoteArg, 0,
                             nullptr);
      if (t) {
        ok = WaitForSingleObject(t, 20000) == WAIT_OBJECT_0;
        GetExitCodeThread(t, result);
        if (*result != 0) fprintf(stderr, "driver: the dump ended with %lu\n", *result);
        CloseHandle(t);
      }
    }
    VirtualFreeEx(proc, remote, 0, MEM_RELEASE);
  }
  CloseHandle(proc);
  return ok;
}

// Runs the listing fn(request) inside the builder, its output (`out`, a member of the
// request) going to a temporary file, then copies that file to stdout and removes it.
bool ListInside(HWND frame, LPTHREAD_START_ROUTINE fn, const void* request, size_t size,
                ListingOut* out, const char* tag) {
  out->format = &wsprintfA;
  out->createFile = &CreateFileA;
  out->writeFile = &WriteFile;
  out->closeHandle = &CloseHandle;
  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof temp, temp);
  GetTempFileNameA(temp, tag, 0, out->outPath);
  DWORD result = 1;
  bool ok = RunInside(frame, fn, request, size, &result) && result == 0;
  FILE* f = ok ? fopen(out->outPath, "rb") : nullptr;
  if (f) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, stdout);
    fclose(f);
  }
  DeleteFileA(out->outPath);
  return f != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  auto arg = [&](int i) -> const char* { return i < argc ? argv[i] : nullptr; };
  auto num = [&](int i, long def) -> long { return i < argc ? strtol(argv[i], nullptr, 0) : def; };

  if (cmd == "wait-frame") {
    HWND f = FindFrame(static_cast<DWORD>(num(2, 20000)));
    if (!f) return Fail("no frame window");
    printf("hwnd=0x%lX pid=%lu exstyle=0x%lX title=%s\n",
           static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(f)), ProcessOf(f),
           static_cast<unsigned long>(GetWindowLongA(f, GWL_EXSTYLE)), Hex(TextOf(f)).c_str());
    return 0;
  }
  if (cmd == "no-frame") {
    return FindWindowA(kFrameClass, nullptr) ? Fail("a frame window exists") : 0;
  }
  if (cmd == "frames") {  // how many builder frames exist
    int n = 0;
    for (HWND h = FindWindowA(kFrameClass, nullptr); h;
         h = FindWindowExA(nullptr, h, kFrameClass, nullptr)) {
      ++n;
    }
    printf("count=%d\n", n);
    return 0;
  }

  if (cmd == "start-unregistrable") {  // start-unregistrable TYPEID EXE
    // The type's key made volatile: no lasting key can be made below it, so the builder's
    // registration of its open command fails. The builder is started, and left running.
    if (!arg(3)) return Usage();
    RegDeleteTreeA(HKEY_CLASSES_ROOT, arg(2));
    RegDeleteKeyA(HKEY_CLASSES_ROOT, arg(2));
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, arg(2), 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return Fail("cannot make the volatile key");
    }
    RegCloseKey(key);
    PROCESS_INFORMATION pi;
    if (!Start(std::string("\"") + arg(3) + "\"", &pi)) return Fail("cannot start the builder");
    HWND f = FindFrame(30000);
    std::string command = std::string(arg(2)) + "\\shell\\open\\command";
    HKEY probe = nullptr;
    bool registered = RegOpenKeyExA(HKEY_CLASSES_ROOT, command.c_str(), 0, KEY_READ, &probe) ==
                      ERROR_SUCCESS;
    if (probe) RegCloseKey(probe);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(pi.hProcess, &code);
    printf("frame=%d running=%d registered=%d\n", f ? 1 : 0, code == STILL_ACTIVE ? 1 : 0,
           registered ? 1 : 0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
  }

  if (cmd == "run-line") {
    std::string line;
    if (!arg(2) || !Unhex(arg(2), &line)) return Usage();
    PROCESS_INFORMATION pi;
    if (!Start(line, &pi)) return Fail("cannot start the command line");
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    printf("code=%lu\n", static_cast<unsigned long>(code));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
  }

  HWND frame = FindFrame(static_cast<DWORD>(cmd == "box" || cmd == "box-ok" ? 0 : 10000));
  if (cmd == "box" || cmd == "box-ok" || cmd == "no-box") {
    DWORD wait = static_cast<DWORD>(num(2, 20000));
    if (cmd == "no-box") {
      Sleep(wait);
      return FindDialog(kBoxCaption, 0, 0) ? Fail("a message box is open") : 0;
    }
    HWND box = FindDialog(kBoxCaption, 0, wait);
    if (!box) return Fail("no message box");
    HWND text = GetDlgItem(box, 0xFFFF);
    int buttons = 0;
    bool ok = false;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (ClassOf(c) != "Button" || !IsWindowVisible(c)) continue;
      ++buttons;
      ok = ok || GetDlgCtrlID(c) == IDOK;
    }
    printf("text=%s buttons=%d ok=%d\n", Hex(text ? TextOf(text) : std::string()).c_str(),
           buttons, ok ? 1 : 0);
    if (cmd == "box-ok") {
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      if (!WaitGone(box, 10000)) return Fail("the box stayed");
    }
    return 0;
  }
  if (cmd == "dialog") {  // dialog CAPTIONHEX TIMEOUT [ok|enter|escape]
    std::string caption;
    if (!arg(2) || !Unhex(arg(2), &caption)) return Usage();
    HWND dlg = FindDialog(caption.c_str(), 0, static_cast<DWORD>(num(3, 20000)));
    if (!dlg) return Fail("no such dialog");
    RECT rc;
    GetWindowRect(dlg, &rc);
    HWND text = GetDlgItem(dlg, 0xFFFF);  // a message box's text
    printf("hwnd=0x%lX rect=%ld,%ld,%ld,%ld text=%s\n",
           static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(dlg)), rc.left, rc.top,
           rc.right, rc.bottom, Hex(text ? TextOf(text) : std::string()).c_str());
    std::string how = arg(4) ? arg(4) : "";
    if (how.empty()) return 0;
    if (how == "ok") {
      HWND ok = GetDlgItem(dlg, IDOK);
      if (!ok) return Fail("no OK button");
      PostMessageA(ok, BM_CLICK, 0, 0);
    } else {
      WPARAM vk = how == "enter" ? VK_RETURN : VK_ESCAPE;
      GUITHREADINFO gti = {};
      gti.cbSize = sizeof gti;
      GetGUIThreadInfo(GetWindowThreadProcessId(dlg, nullptr), &gti);
      HWND target = gti.hwndFocus ? gti.hwndFocus : dlg;
      PostMessageA(target, WM_KEYDOWN, vk, 1);
      PostMessageA(target, WM_KEYUP, vk, 0xC0000001);
    }
    return WaitGone(dlg, 10000) ? 0 : Fail("the dialog stayed");
  }
  if (cmd == "filedlg") {  // filedlg TIMEOUT NAMEHEX
    std::string name;
    if (!arg(3) || !Unhex(arg(3), &name)) return Usage();
    DWORD start = GetTickCount();
    HWND dlg = nullptr, field = nullptr;
    while (!field && GetTickCount() - start < static_cast<DWORD>(num(2, 20000))) {
      dlg = FindDialog(nullptr, frame ? ProcessOf(frame) : 0, 200);
      if (dlg) {
        HWND combo = GetDlgItem(dlg, 0x47C);  // cmb13: the name box of the explorer style
        field = combo ? FindWindowExA(combo, nullptr, "Edit", nullptr) : nullptr;
        if (!field) field = GetDlgItem(dlg, 0x480);  // edt1
        if (!field && combo) field = combo;
      }
      if (!field) Sleep(100);
    }
    if (!field) return Fail("no file dialog");
    SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDOK)));
    return WaitGone(dlg, 10000) ? 0 : Fail("the file dialog stayed");
  }

  if (!frame) return Fail("no frame window");

  if (cmd == "set" || cmd == "get" || cmd == "click" || cmd == "enter" || cmd == "limit") {
    HWND ctrl = FindControl(frame, static_cast<int>(num(2, 0)));
    if (!ctrl) return Fail("no such control");
    if (cmd == "set") {
      std::string text;
      if (!arg(3) || !Unhex(arg(3), &text)) return Usage();
      SendMessageA(ctrl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    } else if (cmd == "get") {
      printf("text=%s\n", Hex(TextOf(ctrl)).c_str());
    } else if (cmd == "limit") {
      printf("limit=%ld\n", static_cast<long>(SendMessageA(ctrl, EM_GETLIMITTEXT, 0, 0)));
    } else if (cmd == "click") {
      PostMessageA(ctrl, BM_CLICK, 0, 0);
    } else {
      PostMessageA(ctrl, WM_KEYDOWN, VK_RETURN, 0x001C0001);
      PostMessageA(ctrl, WM_KEYUP, VK_RETURN, 0xC01C0001);
    }
    return 0;
  }
  if (cmd == "command") {
    PostMessageA(frame, WM_COMMAND, MAKEWPARAM(num(2, 0), 0), 0);
    return 0;
  }
  if (cmd == "close") {
    PostMessageA(frame, WM_CLOSE, 0, 0);
    return 0;
  }
  if (cmd == "focus") {
    GUITHREADINFO gti = {};
    gti.cbSize = sizeof gti;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(frame, nullptr), &gti)) {
      return Fail("no thread info");
    }
    HWND f = gti.hwndFocus;
    DWORD sel = f ? static_cast<DWORD>(SendMessageA(f, EM_GETSEL, 0, 0)) : 0;
    printf("id=%d class=%s sel=%u,%u active=%d\n", f ? GetDlgCtrlID(f) : 0,
           f ? ClassOf(f).c_str() : "", LOWORD(sel), HIWORD(sel), gti.hwndActive == frame);
    return 0;
  }
  if (cmd == "menu") {  // menu [noinit]: the listing, read inside the builder
    MenuDumpRequest req = {};
    req.frame = frame;
    req.init = !(arg(2) && strcmp(arg(2), "noinit") == 0);
    strcpy(req.lineFormat, "%s%d id=%u type=0x%X state=0x%X popup=%d text=");
    strcpy(req.subFormat, "%s%d.");
    req.getMenu = &GetMenu;
    req.getMenuItemCount = &GetMenuItemCount;
    req.getMenuItemInfo = &GetMenuItemInfoA;
    req.sendMessage = &SendMessageA;
    return ListInside(frame, DriverDumpMenus, &req, sizeof req, &req.out, "mnu")
               ? 0 : Fail("cannot read the menu inside the builder");
  }
  if (cmd == "labels") {  // labels: the form's static texts, measured inside the builder
    HWND view = GetDlgItem(frame, 0xE900);
    LabelDumpRequest req = {};
    req.form = view ? FindWindowExA(view, nullptr, "#32770", nullptr) : nullptr;
    if (!req.form) return Fail("no view with a form");
    strcpy(req.lineFormat, "id=%d client=%d,%d need=%d,%d face=");
    strcpy(req.textField, " text=");
    strcpy(req.staticClass, "Static");
    req.getWindow = &GetWindow;
    req.getClassName = &GetClassNameA;
    req.getWindowText = &GetWindowTextA;
    req.getDlgCtrlId = &GetDlgCtrlID;
    req.getClientRect = &GetClientRect;
    req.getDc = &GetDC;
    req.releaseDc = &ReleaseDC;
    req.selectObject = &SelectObject;
    req.getTextExtent = &GetTextExtentPoint32A;
    req.getTextFace = &GetTextFaceA;
    req.sendMessage = &SendMessageA;
    req.compare = &lstrcmpiA;
    return ListInside(frame, DriverDumpLabels, &req, sizeof req, &req.out, "lbl")
               ? 0 : Fail("cannot measure the labels inside the builder");
  }
  if (cmd == "menuselect") {  // menuselect POPUPINDEX ITEMINDEX: as when the item is highlighted
    HMENU bar = GetMenu(frame);
    HMENU popup = GetSubMenu(bar, static_cast<int>(num(2, 0)));
    if (!popup) return Fail("no such pop-up");
    UINT id = GetMenuItemID(popup, static_cast<int>(num(3, 0)));
    SendMessageA(frame, WM_MENUSELECT, MAKEWPARAM(id, MF_HILITE), reinterpret_cast<LPARAM>(popup));
    return 0;
  }
  if (cmd == "handover-while") {  // handover-while close|endsession PATHHEX
    // The builder is put into a closing state (a close is waiting in its queue, or the
    // session has ended), then handed the file as a second builder hands it over. The
    // builder's answer is printed; at the end of a session its process is ended.
    std::string path;
    if (!arg(3) || !Unhex(arg(3), &path)) return Usage();
    std::string state = arg(2) ? arg(2) : "";
    DWORD_PTR done = 0;
    if (state == "close") {
      PostMessageA(frame, WM_CLOSE, 0, 0);
    } else if (state == "endsession") {
      SendMessageTimeoutA(frame, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 20000, &done);
    } else {
      return Usage();
    }
    COPYDATASTRUCT data = {};
    data.dwData = 0x4F505251;  // a settings file to open
    data.cbData = static_cast<DWORD>(path.size() + 1);
    data.lpData = &path[0];
    DWORD_PTR result = 0;
    BOOL sent = SendMessageTimeoutA(frame, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                    SMTO_ABORTIFHUNG, 10000, &result) != 0;
    printf("sent=%d result=0x%lX\n", sent ? 1 : 0, static_cast<unsigned long>(result));
    if (state == "endsession") {
      HANDLE proc = OpenProcess(PROCESS_TERMINATE, FALSE, ProcessOf(frame));
      if (!proc) return Fail("cannot open the builder's process");
      TerminateProcess(proc, 0);
      CloseHandle(proc);
    }
    return 0;
  }
  if (cmd == "endsession") {  // as at log-off: ask, tell it ends, then end the process
    DWORD_PTR query = 0, done = 0;
    SendMessageTimeoutA(frame, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 20000, &query);
    if (!query) return Fail("the builder refused the end of the session");
    SendMessageTimeoutA(frame, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 20000, &done);
    HANDLE proc = OpenProcess(PROCESS_TERMINATE, FALSE, ProcessOf(frame));
    if (!proc) return Fail("cannot open the builder's process");
    TerminateProcess(proc, 0);
    CloseHandle(proc);
    return 0;
  }
  if (cmd == "menuselect-id") {  // menuselect-id ID: as when that item is highlighted
    if (arg(2) && strcmp(arg(2), "close") == 0) {  // the menu has closed
      SendMessageA(frame, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    } else {
      SendMessageA(frame, WM_MENUSELECT, MAKEWPARAM(num(2, 0), MF_HILITE),
                   reinterpret_cast<LPARAM>(GetMenu(frame)));
    }
    return 0;
  }
  if (cmd == "view" || cmd == "scroll-view") {
    HWND view = GetDlgItem(frame, 0xE900);
    HWND form = view ? FindWindowExA(view, nullptr, "#32770", nullptr) : nullptr;
    if (!form) return Fail("no view with a form");
    if (cmd == "scroll-view") {  // scroll-view h|v REQUEST
      UINT msg = arg(2) && arg(2)[0] == 'h' ? WM_HSCROLL : WM_VSCROLL;
      SendMessageA(view, msg, MAKEWPARAM(num(3, SB_TOP), 0), 0);
      return 0;
    }
    LONG style = GetWindowLongA(view, GWL_STYLE);
    RECT client, rc;
    GetClientRect(view, &client);
    GetWindowRect(form, &rc);
    MapWindowPoints(nullptr, view, reinterpret_cast<POINT*>(&rc), 2);
    printf("hscroll=%d vscroll=%d client=%ld,%ld form=%ld,%ld,%ld,%ld\n",
           (style & WS_HSCROLL) ? 1 : 0, (style & WS_VSCROLL) ? 1 : 0, client.right,
           client.bottom, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    return 0;
  }
  if (cmd == "status") {
    HWND bar = GetDlgItem(frame, 0xE801);
    if (!bar) return Fail("no status bar");
    int parts = static_cast<int>(SendMessageA(bar, SB_GETPARTS, 0, 0));
    printf("visible=%d style=0x%lX class=%s parts=%d\n", IsWindowVisible(bar) ? 1 : 0,
           static_cast<unsigned long>(GetWindowLongA(bar, GWL_STYLE)), ClassOf(bar).c_str(), parts);
    for (int i = 0; i < parts; ++i) printf("pane%d=%s\n", i, Hex(PaneText(bar, i)).c_str());
    return 0;
  }
  if (cmd == "rect") {
    RECT rc;
    GetWindowRect(frame, &rc);
    printf("rect=%ld,%ld,%ld,%ld\n", rc.left, rc.top, rc.right, rc.bottom);
    return 0;
  }
  if (cmd == "move") {  // move X Y W H
    PostMessageA(frame, WM_SYSCOMMAND, SC_RESTORE, 0);
    SetWindowPos(frame, nullptr, static_cast<int>(num(2, 0)), static_cast<int>(num(3, 0)),
                 static_cast<int>(num(4, 400)), static_cast<int>(num(5, 300)),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  return Usage();
}
