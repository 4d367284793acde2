// Times one build of the running window program (quorvane.exe) as a user starts it: fills the
// form's four fields, presses ARCHIVE and waits for the archive's name to appear (the build
// writes a temporary file and moves it over the name as its last step). Then it closes the
// message box that reports the outcome.
//
//   press_archive.exe APPNAME FOLDER ARCHIVE [CMD]
//
// Prints "seconds=S text=HEX" (the time from the press to the archive's name; the box's text
// as hex of its bytes) and exits 0 when the box came, 1 otherwise.
#include <stdio.h>
#include <string.h>
#include <windows.h>

namespace {

const int kFieldArchive = 1000, kFieldFolder = 1001, kFieldAppName = 1002, kFieldCmd = 1003;
const int kArchiveButton = 1;

int Fail(const char* why) {
  fprintf(stderr, "press_archive: %s\n", why);
  return 1;
}

struct Search {
  int id;        // a control id, or 0 for a message box
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindChild(HWND h, LPARAM lp) {
  Search* s = reinterpret_cast<Search*>(lp);
  if (GetDlgCtrlID(h) != s->id) return TRUE;
  char cls[32] = {};
  GetClassNameA(h, cls, sizeof cls);
  if (lstrcmpiA(cls, "Edit") != 0 && lstrcmpiA(cls, "Button") != 0) return TRUE;
  s->found = h;
  return FALSE;
}

BOOL CALLBACK FindBox(HWND h, LPARAM lp) {
  Search* s = reinterpret_cast<Search*>(lp);
  char cls[32] = {}, caption[32] = {};
  GetClassNameA(h, cls, sizeof cls);
  if (strcmp(cls, "#32770") != 0 || !IsWindowVisible(h)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  SendMessageA(h, WM_GETTEXT, sizeof caption, reinterpret_cast<LPARAM>(caption));
  if (pid != s->pid || strcmp(caption, "Quorvane") != 0) return TRUE;
  s->found = h;
  return FALSE;
}

HWND Box(DWORD pid) {
  Search s = {0, pid, nullptr};
  EnumWindows(FindBox, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND Control(HWND frame, int id) {
  Search s = {id, 0, nullptr};
  EnumChildWindows(frame, FindChild, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: press_archive APPNAME FOLDER ARCHIVE [CMD]\n");
    return 2;
  }
  HWND frame = nullptr;
  for (DWORD t0 = GetTickCount(); !frame && GetTickCount() - t0 < 30000; Sleep(50)) {
    frame = FindWindowA("QuorvaneFrame", nullptr);
  }
  if (!frame) return Fail("no window");
  DWORD pid = 0;
  GetWindowThreadProcessId(frame, &pid);
  if (Box(pid)) return Fail("a message box is already open");
  const int ids[4] = {kFieldAppName, kFieldFolder, kFieldArchive, kFieldCmd};
  for (int i = 0; i < 4; ++i) {
    HWND field = Control(frame, ids[i]);
    const char* text = 1 + i < argc ? argv[1 + i] : "";
    if (!field || !SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text))) {
      return Fail("a field cannot be set");
    }
  }
  HWND button = Control(frame, kArchiveButton);
  if (!button) return Fail("no ARCHIVE button");
  if (GetFileAttributesA(argv[3]) != INVALID_FILE_ATTRIBUTES) return Fail("the archive exists");

  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  PostMessageA(button, BM_CLICK, 0, 0);
  HWND box = nullptr;
  for (unsigned n = 1;; ++n) {
    if (GetFileAttributesA(argv[3]) != INVALID_FILE_ATTRIBUTES) break;
    // A failed build shows its box without an archive; look for it now and then only, as
    // every look goes through the window server.
    if (n % 64 == 0 && (box = Box(pid)) != nullptr) break;
    Sleep(1);
  }
  QueryPerformanceCounter(&end);
  for (DWORD t0 = GetTickCount(); !box && GetTickCount() - t0 < 60000; Sleep(10)) box = Box(pid);
  if (!box) return Fail("no message box");
  char text[512] = {};
  HWND label = GetDlgItem(box, 0xFFFF);
  if (label) SendMessageA(label, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  for (DWORD t0 = GetTickCount(); IsWindow(box) && IsWindowVisible(box); Sleep(10)) {
    if (GetTickCount() - t0 > 10000) return Fail("the message box stayed");
  }
  printf("seconds=%.6f text=", double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
  for (const unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) printf("%02X", *p);
  printf("\n");
  return 0;
}
