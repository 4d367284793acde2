// The format-2 stub's switches: read from its command line, and their help (notices.cpp,
// kHelp2).
#include "extractor/run_wide.h"

namespace ostrel {

namespace {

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
  PackedText(kDone, text, kHelpSize);  // the help stands in kDone's place
  MessageBoxW(nullptr, text, title, MB_OK | MB_ICONINFORMATION);
}

}  // namespace ostrel
