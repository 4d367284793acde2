// Test helper: prints what Windows itself reads from a program's resources, one item a line,
// in UTF-8:
//   version_info.exe FILE
//   fixed 1.2.3.4 2.5.0.0            the file and product versions of the fixed part
//   ProductName=...                  each string of the table 041104b0 that the program has
//   translation 0411 04b0
//   icons 1 32x32 16x16              ExtractIconExW's count, the large and small icon's sizes
// Exit code 1 when the program has no version block.
#include <stdio.h>
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

// The output follows this order, and a key the program lacks is left out.
const wchar_t* const kKeys[] = {L"FileDescription", L"ProductName", L"CompanyName",
                                L"FileVersion", L"ProductVersion", L"LegalCopyright",
                                L"OriginalFilename", L"Comments", L"InternalName"};

// Converts exactly n characters, so the text needs no terminator. The first call only measures;
// with n = 0 it returns 0 and the result is an empty string.
std::string Utf8(const wchar_t* text, int n) {
  const int m = WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr, nullptr);
  std::string out(m > 0 ? m : 0, '\0');
  if (m > 0) WideCharToMultiByte(CP_UTF8, 0, text, n, &out[0], m, nullptr, nullptr);
  return out;
}

// Goes through WriteFile, not stdio, so the UTF-8 bytes and the bare line feed arrive unchanged.
void Put(const std::string& line) {
  DWORD written;
  const std::string text = line + "\n";
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
}

std::string SizeOf(HICON icon) {
  ICONINFO info;
  if (!icon || !GetIconInfo(icon, &info)) return "none";
  BITMAP bm;
  GetObjectW(info.hbmMask, sizeof bm, &bm);
  // An icon without a colour bitmap stacks its two masks in one bitmap of double height: a 32x64
  // mask means a 32x32 icon.
  const int height = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
  // GetIconInfo makes new bitmaps that the caller must delete.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  char text[32];
  snprintf(text, sizeof text, "%dx%d", bm.bmWidth, height);
  return text;
}

}  // namespace

int main() {
  int argc = 0;
  // Taken from the wide command line, so a file name outside the system code page survives.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 2) return 2;
  DWORD ignored;
  const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) return 1;
  // VerQueryValueW returns pointers into this block, so it must outlive each use of value.
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(argv[1], 0, size, &block[0])) return 1;

  void* value;
  UINT length;
  if (VerQueryValueW(&block[0], L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const VS_FIXEDFILEINFO* f = static_cast<const VS_FIXEDFILEINFO*>(value);
    char text[96];
    // Each DWORD packs two parts, high word first: 0x00010002 and 0x00030004 print as 1.2.3.4.
    snprintf(text, sizeof text, "fixed %u.%u.%u.%u %u.%u.%u.%u",
             unsigned(HIWORD(f->dwFileVersionMS)), unsigned(LOWORD(f->dwFileVersionMS)),
             unsigned(HIWORD(f->dwFileVersionLS)), unsigned(LOWORD(f->dwFileVersionLS)),
             unsigned(HIWORD(f->dwProductVersionMS)), unsigned(LOWORD(f->dwProductVersionMS)),
             unsigned(HIWORD(f->dwProductVersionLS)), unsigned(LOWORD(f->dwProductVersionLS)));
    Put(text);
  }
  for (const wchar_t* key : kKeys) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\041104b0\\") + key;
    if (!VerQueryValueW(&block[0], path.c_str(), &value, &length)) continue;
    const wchar_t* text = static_cast<const wchar_t*>(value);
    // For strings the length is in characters and can include the terminator, so trailing nulls
    // are trimmed: "1.0" with length 4 gives n = 3.
    int n = int(length);
    while (n > 0 && text[n - 1] == L'\0') --n;
    Put(Utf8(key, int(wcslen(key))) + "=" + Utf8(text, n));
  }
  // Here the length is in bytes: one language and code page pair takes 4. Only the first pair is
  // printed.
  if (VerQueryValueW(&block[0], L"\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
    const WORD* pair = static_cast<const WORD*>(value);
    char text[32];
    snprintf(text, sizeof text, "translation %04x %04x", pair[0], pair[1]);
    Put(text);
  }
  HICON large = nullptr, small = nullptr;
  // Index -1 with no arrays extracts nothing and returns the number of icons.
  const UINT count = ExtractIconExW(argv[1], -1, nullptr, nullptr, 0);
  // A handle that isn't filled stays null, which SizeOf prints as "none".
  ExtractIconExW(argv[1], 0, &large, &small, 1);
  char text[64];
  snprintf(text, sizeof text, "icons %u ", count);
  Put(text + SizeOf(large) + " " + SizeOf(small));
  return 0;
}
