// The format-2 stub's switches: read from its command line, and their help.
#include "extractor/run_wide.h"

namespace ostrel {

namespace {

// The switches' help. Code page 932 bytes (ASCII for English): shown after conversion to UTF-16.
const char kHelp[] =
    "/S\t表示なしで展開します (結果は終了コードだけで伝えます)\n"
    "/D=フォルダ\t%TEMP%\\by <名前> の代わりにこのフォルダへ展開します (なければ作ります)\n"
    "/X\t展開だけしてコマンドは起動しません\n"
    "--\tこの後をそのままコマンドに渡します (スイッチでない最初の引数からも同じ)\n"
    "/?\tこの一覧を表示します";
const char kEnglishHelp[] =
    "/S\tunpack silently: no banner, no notice; the outcome is the exit code\n"
    "/D=FOLDER\tunpack into FOLDER (made if missing) instead of %TEMP%\\by <name>\n"
    "/X\tunpack only: start no command\n"
    "--\tpass what follows to the command (so does the first argument that is no switch)\n"
    "/?\tshow this list";
constexpr DWORD kHelpSize = 512;

}  // namespace

// `line` (the process's command line, changed in place): the program's name, then switches
// ("/" and a letter; quotes group, and are taken out), up to "--" or the first argument that
// is no switch; what follows is passed on as it stands.
void ReadSwitches(wchar_t* line, Switches* s) {
  wchar_t* p = line;
  if (*p == L'"') {  // the program's name, as the system's own parsing takes it
    for (++p; *p && *p != L'"'; ++p) {
    }
    if (*p) ++p;
  } else {
    while (*p && !IsBlank(*p)) ++p;
  }
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (p[0] == L'-' && p[1] == L'-' && (p[2] == 0 || IsBlank(p[2]))) {
      for (p += 2; IsBlank(*p); ++p) {
      }
      break;
    }
    if (*p != L'/' && !(p[0] == L'"' && p[1] == L'/')) break;
    wchar_t* token = p;
    wchar_t* to = p;
    bool quoted = false;
    for (; *p && (quoted || !IsBlank(*p)); ++p) {
      if (*p == L'"') {
        quoted = !quoted;
      } else {
        *to++ = *p;
      }
    }
    bool more = *p != 0;
    *to = 0;
    p += more;
    const wchar_t letter = token[1] | 0x20;
    if (token[1] == L'?' && token[2] == 0) {
      s->help = true;
    } else if (letter == L's' && token[2] == 0) {
      s->silent = true;
    } else if (letter == L'x' && token[2] == 0) {
      s->unpackOnly = true;
    } else if (letter == L'd' && token[2] == L'=' && token[3] != 0) {
      s->target = token + 3;
    } else {
      s->unknown = true;
    }
  }
  s->arguments = p;
}

void ShowHelp(const wchar_t* title) {
  wchar_t text[kHelpSize];
  FromCodePage932(UserReadsJapanese() ? kHelp : kEnglishHelp, text, kHelpSize);
  MessageBoxW(nullptr, text, title, MB_OK | MB_ICONINFORMATION);
}

}  // namespace ostrel
