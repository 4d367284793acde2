#include "ui/app.h"

#include <commdlg.h>
#include <mbctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <new>
#include <vector>

#include "ui/doc.h"
#include "ui/frame.h"
#include "ui/handle.h"
#include "ui/texts.h"
#include "ui/view.h"

namespace ui {

namespace {

App* g_app = nullptr;

constexpr char kRecentSection[] = "Recent File List";
constexpr UINT kIdAppTitle = 0xE000;
constexpr UINT kIdRecentFirst = 0xE110;
constexpr UINT kIdFileNew = 0xE100;
constexpr UINT kIdFileOpen = 0xE101;
constexpr UINT kIdAppExit = 0xE141;

std::string ModulePath() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size() - 1) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

// The base name without its extension, scanned by characters of the code page.
std::string ModuleBaseName() {
  std::string name = FileTitleOf(ModulePath());
  size_t dot = std::string::npos;
  for (const char* p = name.c_str(); *p; p = CharNextA(p)) {
    if (*p == '.') dot = static_cast<size_t>(p - name.c_str());
  }
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool SetRegValue(HKEY root, const std::string& subKey, const char* name,
                 const std::string& value) {
  ScopedRegKey key;
  if (RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                      nullptr, key.out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return RegSetValueExA(key.get(), name, 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// Paths compare case-blind, by characters of the code page.
int ComparePaths(const char* a, const char* b) { return lstrcmpiA(a, b); }

}  // namespace

// ---- helpers ---------------------------------------------------------------------------

std::string LoadResString(UINT id) {
  // LoadStringA cannot tell its length: grow until the text fits with room to spare.
  std::vector<char> buf(256);
  for (;;) {
    int n = LoadStringA(GetModuleHandleA(nullptr), id, buf.data(), static_cast<int>(buf.size()));
    if (n <= 0) return std::string();
    if (static_cast<size_t>(n) < buf.size() - 2) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

std::string FullPath(const std::string& path) {
  DWORD n = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::vector<char> buf(n + 1);
  DWORD m = GetFullPathNameA(path.c_str(), n + 1, buf.data(), nullptr);
  if (m == 0 || m > n) return path;
  return std::string(buf.data(), m);
}

int MessageBox(const std::string& text, UINT type) {
  HWND owner = nullptr;
  std::string title = "Quorvane";
  if (App* app = App::Current()) {
    if (app->main_wnd()) owner = GetLastActivePopup(app->main_wnd());
    if (!app->title().empty()) title = app->title();
  }
  if ((type & MB_ICONMASK) == 0 && (type & MB_TYPEMASK) == MB_OK) type |= MB_ICONEXCLAMATION;
  return MessageBoxA(owner, text.c_str(), title.c_str(), type);
}

// ---- document template -------------------------------------------------------------------

SingleDocTemplate::SingleDocTemplate(UINT resourceId, const RuntimeClass<Document>& document,
                                     const RuntimeClass<FrameWnd>& frame,
                                     const RuntimeClass<View>& view)
    : resourceId_(resourceId),
      docString_(LoadResString(resourceId)),
      documentClass_(document),
      frameClass_(frame),
      viewClass_(view) {}

SingleDocTemplate::~SingleDocTemplate() {
  frame_.reset();  // the view refers to the document
  document_.reset();
}

std::string SingleDocTemplate::GetDocString(DocString field) const {
  size_t start = 0;
  for (int i = 0; i < static_cast<int>(field); ++i) {
    size_t nl = docString_.find('\n', start);
    if (nl == std::string::npos) return std::string();
    start = nl + 1;
  }
  size_t end = docString_.find('\n', start);
  return docString_.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Document* SingleDocTemplate::OpenDocumentFile(const char* path) {
  bool created = false;
  if (!document_) {
    document_.reset(documentClass_.create());
    document_->set_doc_template(this);
  }
  if (!frame_) {
    frame_.reset(frameClass_.create());
    CreateContext context = {document_.get(), viewClass_};
    if (!frame_->LoadFrame(resourceId_, context)) {
      frame_.reset();
      document_.reset();
      return nullptr;
    }
    created = true;
  }
  Document* doc = document_.get();
  if (!path) {
    doc->SetTitle(kTextUntitled);
    if (!doc->OnNewDocument()) {
      if (created) {
        frame_.reset();
        document_.reset();
      }
      return nullptr;
    }
  } else {
    HCURSOR old = SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
    bool opened = doc->OnOpenDocument(path);
    SetCursor(old);
    if (!opened) {
      // The user has been told; an existing document is untouched.
      if (created) {
        frame_.reset();
        document_.reset();
      }
      return nullptr;
    }
    doc->SetPathName(FullPath(path));
  }
  if (View* view = frame_->active_view()) view->OnInitialUpdate();
  frame_->OnUpdateFrameTitle();
  return doc;
}

// ---- command line -------------------------------------------------------------------------

void CommandLineInfo::ParseParam(const char* param, bool isFlag) {
  if (isFlag) {
    // The framework's switches (/dde, /Embedding, ...) are accepted; none changes the run.
    runEmbedded = runEmbedded || lstrcmpiA(param, "Embedding") == 0;
    return;
  }
  if (command == kFileNew && fileName.empty()) {
    command = kFileOpen;
    fileName = param;
  }
}

// ---- application --------------------------------------------------------------------------

App::App() { g_app = this; }

App::~App() {
  if (g_app == this) g_app = nullptr;
}

App* App::Current() { return g_app; }

void App::ReportOutOfMemory() { MessageBox(kTextOutOfMemory, MB_OK | MB_ICONSTOP); }

HWND App::main_wnd() const {
  FrameWnd* f = main_frame();
  return f ? f->hwnd() : nullptr;
}

FrameWnd* App::main_frame() const { return template_ ? template_->frame() : nullptr; }

void App::LoadStdProfileSettings(UINT recentCount) {
  recent_.reset(new RecentFileList(recentCount, &ComparePaths));
  std::vector<std::string> names;
  for (UINT i = 1; i <= recentCount; ++i) {
    names.push_back(GetProfileString(kRecentSection, Format("File%u", i).c_str(), ""));
  }
  recent_->Assign(names);
  for (const std::string& n : recent_->names()) recentLoaded_ += n + '\n';
}

void App::SaveStdProfileSettings() {
  if (!recent_) return;
  std::string now;
  for (const std::string& n : recent_->names()) now += n + '\n';
  if (now == recentLoaded_) return;
  for (size_t i = 0; i < recent_->capacity(); ++i) {
    std::string key = Format("File%u", static_cast<unsigned>(i + 1));
    if (i < recent_->count()) {
      WriteProfileString(kRecentSection, key.c_str(), recent_->at(i));
    } else {
      WritePrivateProfileStringA(kRecentSection, key.c_str(), nullptr, profileName_.c_str());
    }
  }
  recentLoaded_ = now;  // the profile holds it now
}

void App::AddDocTemplate(SingleDocTemplate* docTemplate) { template_.reset(docTemplate); }

void App::EnableShellOpen() { shellOpen_ = true; }

void App::RegisterShellFileTypes(bool /*compatibility*/) {
  if (!template_) return;
  std::string ext = template_->GetDocString(DocString::kFilterExt);
  std::string typeId = template_->GetDocString(DocString::kRegFileTypeId);
  std::string typeName = template_->GetDocString(DocString::kRegFileTypeName);
  if (typeId.empty()) return;
  std::string command = "\"" + ModulePath() + "\" \"%1\"";
  // Each write stands alone: one that fails does not stop the others or the program.
  SetRegValue(HKEY_CLASSES_ROOT, typeId, nullptr, typeName);
  SetRegValue(HKEY_CLASSES_ROOT, typeId + "\\shell\\open\\command", nullptr, command);
  if (!ext.empty() && ext[0] == '.') SetRegValue(HKEY_CLASSES_ROOT, ext, nullptr, typeId);
}

void App::ParseCommandLine(CommandLineInfo& info) {
  for (int i = 1; i < __argc; ++i) {
    const char* p = __argv[i];
    bool flag = p[0] == '-' || p[0] == '/';
    info.ParseParam(flag ? p + 1 : p, flag);
  }
}

bool App::HandOverToRunningInstance(const std::string& path) {
  HWND other = FindWindowA(frameClass_.c_str(), nullptr);
  if (!other) return false;
  std::string full = FullPath(path);
  COPYDATASTRUCT data = {};
  data.dwData = kCopyDataOpenFile;
  data.cbData = static_cast<DWORD>(full.size() + 1);
  data.lpData = const_cast<char*>(full.c_str());
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(other, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                           SMTO_ABORTIFHUNG, 10000, &result) ||
      result != static_cast<DWORD_PTR>(kCopyDataTaken)) {
    return false;  // not taken (still starting, closing, or no builder at all): open it here
  }
  SetForegroundWindow(other);
  return true;
}

bool App::ProcessShellCommand(CommandLineInfo& info) {
  switch (info.command) {
    case CommandLineInfo::kFileNew:
      OnFileNew();
      return main_wnd() != nullptr;
    case CommandLineInfo::kFileOpen:
      if (shellOpen_ && HandOverToRunningInstance(info.fileName)) return false;
      return OpenDocumentFile(info.fileName) != nullptr && main_wnd() != nullptr;
  }
  return false;
}

void App::OnFileNew() {
  if (template_) template_->OpenDocumentFile(nullptr);
}

void App::OnFileOpen() {
  std::string name;
  if (!DoPromptFileName(&name, true)) return;
  OpenDocumentFile(name);
}

void App::OnAppExit() {
  if (HWND w = main_wnd()) PostMessageA(w, WM_CLOSE, 0, 0);
}

Document* App::OpenDocumentFile(const std::string& path) {
  if (!template_) return nullptr;
  Document* doc = template_->OpenDocumentFile(path.c_str());
  return doc;
}

void App::AddToRecentFileList(const std::string& path) {
  if (recent_) recent_->Add(path);
}

void App::OnOpenRecentFile(UINT id) {
  if (!recent_) return;
  size_t index = id - kIdRecentFirst;
  if (index >= recent_->count()) return;
  std::string path = recent_->at(index);
  if (!OpenDocumentFile(path)) recent_->Remove(index);
}

void App::OnUpdateRecentFileMenu(CmdUI* update) {
  if (!recent_) {
    update->Enable(false);
    return;
  }
  HMENU menu = update->menu;
  if (!menu) {
    update->Enable(update->id() - kIdRecentFirst < recent_->count());
    return;
  }
  // Rewrite the menu: the list's items where the first one stands, or the greyed
  // placeholder (the item as the menu resource has it) while the list is empty.
  int position = -1;
  for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i) {
    UINT id = GetMenuItemID(menu, i);
    if (id < kIdRecentFirst || id >= kIdRecentFirst + recent_->capacity()) continue;
    if (!placeholderKnown_ && id == kIdRecentFirst) {
      char text[256] = {};
      GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
      placeholder_ = text;
      placeholderKnown_ = true;
    }
    DeleteMenu(menu, i, MF_BYPOSITION);
    position = i;
  }
  if (position < 0) return;
  if (recent_->count() == 0) {
    InsertMenuA(menu, position, MF_BYPOSITION | MF_STRING | MF_GRAYED, kIdRecentFirst,
                placeholder_.c_str());
    update->Enable(false);
    return;
  }
  for (size_t i = 0; i < recent_->count(); ++i) {
    // "&1 name": '&' in a name is doubled so that it shows.
    std::string text = Format("&%u ", static_cast<unsigned>(i + 1));
    for (const char* p = recent_->at(i).c_str(); *p;) {
      const char* next = CharNextA(p);
      if (*p == '&') text += '&';
      text.append(p, next);
      p = next;
    }
    InsertMenuA(menu, position + static_cast<int>(i), MF_BYPOSITION | MF_STRING,
                kIdRecentFirst + i, text.c_str());
  }
}

bool App::OnCmdMsg(UINT id, CmdUI* update) {
  static const CommandEntry<App> kMap[] = {
      {kIdAppExit, kIdAppExit, &App::OnAppExit},
      {kIdRecentFirst, kIdRecentFirst + 15, nullptr, &App::OnOpenRecentFile,
       &App::OnUpdateRecentFileMenu},
  };
  if (id >= kIdRecentFirst && id <= kIdRecentFirst + 15 &&
      (!recent_ || id - kIdRecentFirst >= recent_->capacity())) {
    return false;
  }
  return RouteCommand(this, kMap, id, update);
}

std::string App::GetProfileString(const char* section, const char* key,
                                  const char* defaultValue) {
  std::vector<char> buf(256);
  for (;;) {
    DWORD n = GetPrivateProfileStringA(section, key, defaultValue, buf.data(),
                                       static_cast<DWORD>(buf.size()), profileName_.c_str());
    if (n < buf.size() - 2) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

bool App::WriteProfileString(const char* section, const char* key, const std::string& value) {
  return WritePrivateProfileStringA(section, key, value.c_str(), profileName_.c_str()) != 0;
}

bool App::DoPromptFileName(std::string* fileName, bool open) {
  std::string filter;
  std::string ext;
  if (template_) {
    std::string name = template_->GetDocString(DocString::kFilterName);
    ext = template_->GetDocString(DocString::kFilterExt);
    if (!name.empty() && !ext.empty()) {
      filter += name;
      filter += '\0';
      filter += "*" + ext;
      filter += '\0';
    }
  }
  filter += kTextAllFiles;
  filter += '\0';
  filter += "*.*";
  filter += '\0';
  filter += '\0';

  std::vector<char> buf(32768, '\0');
  lstrcpynA(buf.data(), fileName->c_str(), static_cast<int>(buf.size()));
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = main_wnd();
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buf.data();
  ofn.nMaxFile = static_cast<DWORD>(buf.size());
  ofn.Flags = OFN_HIDEREADONLY | OFN_EXPLORER | OFN_PATHMUSTEXIST |
              (open ? OFN_FILEMUSTEXIST : OFN_OVERWRITEPROMPT);
  std::string defExt = ext.size() > 1 ? ext.substr(1) : std::string();
  ofn.lpstrDefExt = defExt.empty() ? nullptr : defExt.c_str();
  BOOL ok = open ? GetOpenFileNameA(&ofn) : GetSaveFileNameA(&ofn);
  if (!ok) return false;
  *fileName = buf.data();
  return true;
}

bool App::OnIdle(long count) {
  if (count == 0) {
    if (FrameWnd* f = main_frame()) {
      if (f->hwnd()) f->OnIdleUpdate();
    }
  }
  return false;  // one pass is all the idle work there is
}

bool App::TranslateMainFrameMessage(MSG* msg) {
  FrameWnd* frame = main_frame();
  if (!frame || !frame->hwnd()) return false;
  if (msg->hwnd != frame->hwnd() && !IsChild(frame->hwnd(), msg->hwnd)) return false;
  return frame->PreTranslateMessage(msg);
}

int App::Run() {
  MSG msg;
  bool idle = true;
  long idleCount = 0;
  for (;;) {
    while (idle && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(idleCount++)) idle = false;
    }
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    if (!TranslateMainFrameMessage(&msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // Painting and the system's timers are no reason for another idle pass.
    if (msg.message != WM_PAINT && msg.message != 0x0118) {
      idle = true;
      idleCount = 0;
    }
  }
  return ExitInstance();
}

int App::ExitInstance() {
  SaveStdProfileSettings();
  return 0;
}

int RunApplication(HINSTANCE /*instance*/) {
  App* app = App::Current();
  if (!app) return 1;
  app->title_ = LoadResString(kIdAppTitle);
  if (app->title_.empty()) app->title_ = ModuleBaseName();
  app->profileName_ = ModuleBaseName() + ".ini";
  app->frameClass_ = app->title_ + "Frame";
  try {
    if (!app->InitInstance()) {
      app->template_.reset();
      return app->ExitInstance();
    }
    app->running_ = true;
    int code = app->Run();
    app->running_ = false;
    app->template_.reset();
    return code;
  } catch (const std::bad_alloc&) {
    App::ReportOutOfMemory();
    return 1;
  }
}

}  // namespace ui

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  _setmbcp(_MB_CP_ANSI);  // multibyte text in the system's ANSI code page
  return ui::RunApplication(instance);
}
