// The format-2 extraction run: read the switches, check the whole archive behind the program
// and the CRC-32 of its data, show the application name, decode the solid stream into a new
// folder "%TEMP%\by <archive name>" (or "... (2)" and on where that name is taken) or the
// folder of /D= (files and folders in directory order, each file's CRC-32 checked), then start
// the stored command with the arguments given to the run (or, with Shift held, the file browser
// on the folder); with the archive's wait flag, wait for the command, remove what the run
// unpacked and return the command's exit code. Every path is UTF-16 and goes to the wide calls;
// the files are written through the "\\?\" form, so a path may be longer than MAX_PATH.
#include "container/crc32.h"
#include "container/reparse.h"
#include "container/x86_filter.h"
#include "extractor/run_wide.h"

namespace ostrel {

namespace {

// A long path of the run: "\\?\", the extraction folder (the temporary folder, "by ", the
// archive's name and a number's " (9999)", or the folder of /D= as long), '\', an entry's path
// (at most as many UTF-16 units as it has UTF-8 bytes) or the staged file's, the NUL.
constexpr DWORD kFolderSize = (MAX_PATH + 1) + 3 + MAX_PATH + 8;
// The default folders tried: "by <name>", then "by <name> (2)" up to this number.
constexpr unsigned kLastFolderNumber = 9999;
constexpr DWORD kLongPathSize = 4 + kFolderSize + 1 + qrv::kMaxPathLength + 1;
static_assert(qrv::kMaxPathLength >= kStagedPathLength, "the staged file's path fits");
static_assert(qrv::kMaxPathLength < Wide::kRenameUnits, "an entry's path fits a rename");
// The longest text of the banner: the application name, or a notice.
constexpr DWORD kBannerTextSize = qrv::kMaxAppName2Length + 1;

bool Seek(HANDLE file, uint64_t offset) {
  LONG high = static_cast<LONG>(offset >> 32);
  return SetFilePointer(file, static_cast<LONG>(offset), &high, FILE_BEGIN) !=
             INVALID_SET_FILE_POINTER ||
         GetLastError() == NO_ERROR;
}

bool ReadAtHandle(void* context, uint64_t offset, void* buf, uint32_t n) {
  if (!Seek(context, offset)) return false;
  DWORD got;
  return ReadFile(context, buf, n, &got, nullptr) && got == n;
}

// The buffers the reader asks for; each is remembered in its slot, for the release.
uint8_t* Allocate(void* slot, uint32_t length) {
  void* buffer = malloc(length);
  *static_cast<void**>(slot) = buffer;
  return static_cast<uint8_t*>(buffer);
}

bool Pull(void* context, uint8_t* buf, uint32_t capacity, uint32_t* got) {
  Input* in = static_cast<Input*>(context);
  uint32_t n = in->left < capacity ? static_cast<uint32_t>(in->left) : capacity;
  DWORD read = 0;
  if (n != 0 && (!ReadFile(in->file, buf, n, &read, nullptr) || read != n)) return false;
  in->left -= n;
  *got = n;
  return true;
}

// The bar under the banner's text, from its left to its right end.
constexpr int kBarLeft = kBannerTextX, kBarRight = 316, kBarTop = 58, kBarBottom = 63;
constexpr DWORD kProgressMilliseconds = 100;

// The bar of bytes unpacked of the total, drawn straight into the banner window every
// kProgressMilliseconds of a long unpack (one that ends sooner shows none); the messages that
// came meanwhile are handled, so that the system never takes the window for one that hangs.
void ShowProgress(Progress* p) {
  DWORD now = GetTickCount();
  if (!p->banner || now - p->drawn < kProgressMilliseconds) return;
  p->drawn = now;
  // Both counts made to fit 16 bits, so that the product fits 32.
  uint64_t done = p->done, total = p->total;
  while (total > 0xFFFF) {
    done >>= 1;
    total >>= 1;
  }
  RECT bar;  // not initialised in place: the compiler keeps such a copy in writable data
  SetRect(&bar, kBarLeft, kBarTop, kBarRight, kBarBottom);
  HDC surface = GetDC(p->banner);
  FillRect(surface, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
  bar.right = kBarLeft + static_cast<int>((kBarRight - kBarLeft) * static_cast<uint32_t>(done) /
                                          static_cast<uint32_t>(total));
  FillRect(surface, &bar, GetSysColorBrush(COLOR_HIGHLIGHT));
  ReleaseDC(p->banner, surface);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// The next piece of the stream; kDamaged when it ends early or is malformed. With x86 ranges a
// decoded piece is undone into the buffer (the window keeps the filtered bytes, which later
// matches copy); bytes of it may wait for the next piece, so a piece may come out empty.
Outcome Refill(Stream* s) {
  if (s->decoder) {
    if (qrv::Lzma2DecodeSome(s->decoder, &s->piece, &s->left) != qrv::LzmaStatus::kOk) {
      return kDamaged;
    }
    if (s->ranges.count) {
      s->left = qrv::X86RangesPiece(&s->ranges, s->piece, s->left, s->buffer);
      s->piece = s->buffer;
    }
  } else {
    uint32_t got;
    if (!Pull(&s->input, s->buffer, qrv::kPieceSize, &got) || got == 0) return kDamaged;
    s->piece = s->buffer;
    s->left = got;
  }
  s->progress.done += s->left;
  ShowProgress(&s->progress);
  return kDone;
}

// An entry's time of last write as the system takes it: FILETIME is the same 64 bits, low half
// first.
const FILETIME* TimeOf(const qrv::Entry& entry) {
  return reinterpret_cast<const FILETIME*>(&entry.time);
}

// The entry's `size` bytes of the stream into its file, which gets its name only when its
// CRC-32 is the entry's (text_calls.h, EntryFile), its time of last write and read-only mark;
// `m` learns the file's identity, and with `wait` its size and time of last write for the removal (a file system may set that time when the
// file is closed: they are asked of the file at its name once it is the same file).
Outcome WriteEntry(Stream* s, EntryFile<Wide>* out, const qrv::Entry& entry,
                   const MadeSoFar& made, Made* m, bool wait) {
  Outcome result = out->handle == INVALID_HANDLE_VALUE ? kWriteFailed : kDone;
  uint64_t size = entry.size;
  uint32_t sum = 0;
  while (result == kDone && size > 0) {
    if (s->left == 0 && (result = Refill(s)) != kDone) break;
    uint32_t n = s->left < size ? s->left : static_cast<uint32_t>(size);
    DWORD written;
    if (!WriteFile(out->handle, s->piece, n, &written, nullptr) || written != n) {
      result = kWriteFailed;
    }
    sum = qrv::Crc32Update(sum, s->piece, n);
    s->piece += n;
    s->left -= n;
    size -= n;
  }
  if (result == kDone && sum != entry.crc) result = kFileDamaged;
  // The time before the file has its name; the read-only mark after, so that it never stands
  // in the way of the rename. A time the file system refuses is no failure.
  if (result == kDone) SetFileTime(out->handle, nullptr, nullptr, TimeOf(entry));
  result = out->Finish(result, made);
  if (result != kDone) return result;
  if (entry.readOnly) SetFileAttributesW(out->name, FILE_ATTRIBUTE_READONLY);
  m->made = true;  // a file: the kind Made() gives
  m->id = out->id;
  BY_HANDLE_FILE_INFORMATION info;
  if (wait && IdentityAt<Wide>(out->name, &info) && m->id.Names(info)) {
    m->sizeHigh = info.nFileSizeHigh;
    m->sizeLow = info.nFileSizeLow;
    m->written = info.ftLastWriteTime;
  }
  return kDone;
}

// What MakeFolder finds: a folder it made, one that was there, or where no folder of the run's
// own can be had.
constexpr int kFolderThere = 0, kFolderMade = 1;
constexpr int kNoFolder = -kFolderFailed, kLinkedFolder = -kFolderIsLink;

// A folder made (kFolderMade), or one that was there already (kFolderThere): a folder of its
// own, never a link that leads elsewhere (a reparse point whose tag is a name surrogate: a symbolic
// link, a junction, a volume mounted in a folder; a cloud file's placeholder is a folder of its
// own). kLinkedFolder for a link, kNoFolder where there is no folder.
int MakeFolder(const wchar_t* path) {
  if (CreateDirectoryW(path, nullptr)) return kFolderMade;
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return kNoFolder;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return kFolderThere;
  WIN32_FIND_DATAW found;  // the entry's own tag, its name not followed
  HANDLE h = FindFirstFileW(path, &found);
  if (h == INVALID_HANDLE_VALUE) return kLinkedFolder;
  FindClose(h);
  return qrv::IsLinkReparseTag(found.dwReserved0) ? kLinkedFolder : kFolderThere;
}

// `n` bytes of UTF-8 as UTF-16 with a NUL into `to` (room for n + 1 units); the count of units.
int Widen(const uint8_t* utf8, uint32_t n, wchar_t* to) {
  int units = n == 0 ? 0
                     : MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(utf8),
                                           static_cast<int>(n), to, static_cast<int>(n));
  to[units] = 0;
  return units;
}

}  // namespace

bool UserReadsJapanese() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE; }

namespace {

void ShowNotice(Outcome outcome) {
  wchar_t wide[kBannerTextSize];
  PackedText(outcome, wide, kBannerTextSize);
  ShowBannerOf<Wide>(wide, kNoticeMilliseconds);
}

}  // namespace

// The entry's path behind the folder at `folderEnd`: '\' and the UTF-8 path as UTF-16, "/" as
// "\". Returns where its last component starts.
wchar_t* PutEntryPath(wchar_t* folderEnd, const char* path, uint32_t length) {
  *folderEnd = L'\\';
  wchar_t* relative = folderEnd + 1;
  int units = Widen(reinterpret_cast<const uint8_t*>(path), length, relative);
  wchar_t* last = relative;
  for (int i = 0; i < units; ++i) {
    if (relative[i] == L'/') {
      relative[i] = L'\\';
      last = relative + i + 1;
    }
  }
  return last;
}

namespace {

// The whole archive is checked before anything is shown or created: the one full check of
// layout, directory and every path, then the CRC-32 of the data (a damaged download writes
// nothing).
Outcome CheckArchive(Run* r) {
  r->archive = Wide::Open(r->path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (r->archive == INVALID_HANDLE_VALUE) return kCannotOpen;
  DWORD high = 0;
  DWORD low = GetFileSize(r->archive, &high);
  uint8_t* read = nullptr;
  void* scratch = nullptr;
  // What OpenArchive does with format 2 alone, called straight: the stub links no other layout.
  qrv::ArchiveError e =
      low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR
          ? qrv::ArchiveError::kReadFailed
          : qrv::format2::Locate(static_cast<uint64_t>(high) << 32 | low, ReadAtHandle,
                                 r->archive, &r->layout);
  if (e == qrv::ArchiveError::kNone) {
    e = qrv::format2::Load(&r->layout, ReadAtHandle, r->archive, 0, Allocate, &r->directory,
                           &scratch, &read);
  }
  free(scratch);
  // A decoded piece undone, and the bytes the x86 filter holds back before it.
  static_assert(qrv::kLzma2MaxPiece <= qrv::kPieceSize, "a piece fits the transfer buffer");
  r->transfer = static_cast<uint8_t*>(malloc(qrv::kPieceSize + qrv::kX86Held));
  if (e == qrv::ArchiveError::kNoMemory || !r->transfer) return kNoMemory;
  if (e != qrv::ArchiveError::kNone ||
      qrv::CheckDataCrc(r->layout, ReadAtHandle, r->archive, r->transfer, qrv::kPieceSize) !=
          qrv::ArchiveError::kNone) {
    return kDamaged;
  }
  // Unpacked only (/X), nothing is waited for, so nothing is removed.
  r->wait = (r->layout.flags & qrv::kFlagWaitAndClean) != 0 && !r->switches.unpackOnly;
  return kDone;
}

// Whether the files fit the free space of the target's volume: asked of the target's nearest
// folder that exists (the folders of /D= that are missing are made later), in `scratch`. When
// no folder of the path tells, the run goes on: making the folder fails then, or the writes.
Outcome CheckRoom(Run* r, wchar_t* scratch) {
  const wchar_t* given = r->switches.target;
  DWORD n = given ? GetFullPathNameW(given, kFolderSize, scratch, nullptr)
                  : GetTempPathW(MAX_PATH + 1, scratch);
  if (n == 0 || n >= kFolderSize) return kDone;  // the folder's own step tells
  ULARGE_INTEGER room;
  for (wchar_t* end = scratch + n; !GetDiskFreeSpaceExW(scratch, &room, nullptr, nullptr);) {
    // The folder above, with its final separator (C:\x\y and C:\x\y\ give C:\x\).
    for (--end; end != scratch && end[-1] != L'\\';) --end;
    if (end == scratch) return kDone;
    *end = 0;
  }
  return room.QuadPart < r->layout.unpackedSize ? kNoRoom : kDone;
}

// One allocation for the decoder and its window: the dictionary, or the whole output when
// that is smaller. The paths: the entry's and the staged file's. A record of what is made at
// each entry. Then the room the files need.
Outcome AllocateRun(Run* r) {
  const qrv::ArchiveLayout& layout = r->layout;
  r->stream.input.file = r->archive;
  r->stream.input.left = layout.packedSize;
  r->stream.buffer = r->transfer;
  uint64_t window = qrv::Lzma2DictionarySize(layout.dictionaryProperty);
  if (layout.unpackedSize < window) window = layout.unpackedSize;
  if (window == 0) window = 1;
  if (layout.method == qrv::kMethodLzma2) {
    r->decoder = malloc(sizeof(qrv::Lzma2Decoder) + static_cast<size_t>(window));
    r->stream.decoder = static_cast<qrv::Lzma2Decoder*>(r->decoder);
  }
  r->target = static_cast<wchar_t*>(malloc(2 * kLongPathSize * sizeof(wchar_t)));
  r->made = static_cast<Made*>(malloc(sizeof(Made) * (layout.entryCount + 1)));
  if ((layout.method == qrv::kMethodLzma2 && !r->decoder) || !r->target || !r->made) {
    return kNoMemory;
  }
  if (r->decoder) {
    qrv::Lzma2Init(r->stream.decoder,
                   static_cast<uint8_t*>(r->decoder) + sizeof(qrv::Lzma2Decoder),
                   static_cast<uint32_t>(window), Pull, &r->stream.input);
  }
  qrv::X86RangesInit(&r->stream.ranges, layout.x86Ranges, layout.x86RangeCount, false);
  return CheckRoom(r, r->target);
}

// The default extraction folder is always one the run makes, so that nothing in it (a DLL
// beside the command) comes from an earlier run or from someone else sharing the temporary
// folder: "by <name>", or where that name is taken "by <name> (2)", " (3)" and on.
Outcome MakeOwnFolder(Run* r) {
  wchar_t* const name = r->folderEnd;
  for (unsigned number = 1;;) {
    if (CreateDirectoryW(r->longFolder, nullptr)) {
      r->firstMade = r->folderEnd;
      return kDone;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS || ++number > kLastFolderNumber) {
      return kFolderFailed;
    }
    wchar_t digits[4];
    int count = 0;
    for (unsigned n = number; n != 0; n /= 10) {
      digits[count++] = static_cast<wchar_t>(L'0' + n % 10);
    }
    wchar_t* p = Append(name, L" (");
    while (count > 0) *p++ = digits[--count];
    r->folderEnd = Append(p, L")");
  }
}

// The extraction folder's path: the temporary path, "by " and the archive's file name, or the
// folder of /D= taken against the current directory, each of its components a name Windows
// makes as it stands; a drive path in its "\\?\" form. Nothing is made yet.
Outcome NameFolder(Run* r) {
  const wchar_t* given = r->switches.target;
  uint32_t givenLength = 0;
  while (given && given[givenLength]) ++givenLength;
  if (given && !qrv::IsSafeFolderPath(reinterpret_cast<const uint16_t*>(given), givenLength)) {
    return kFolderNameRefused;
  }
  r->plain = r->target + 4;
  DWORD chars = given ? GetFullPathNameW(given, kFolderSize, r->plain, nullptr)
                      : GetTempPathW(MAX_PATH + 1, r->plain);
  if (chars == 0 || chars >= (given ? kFolderSize : MAX_PATH + 1)) return kFolderPathTooLong;
  r->folderEnd = r->plain + chars;
  if (given) {
    if (r->folderEnd[-1] == L'\\') *--r->folderEnd = 0;
  } else {
    r->folderEnd = Append(Append(r->folderEnd, L"by "), r->name);
  }
  if (r->plain[0] == L'\\') {
    r->longFolder = r->plain;  // a network path stays as it is
  } else {
    r->longFolder = r->target;  // "\\?\" in front of the drive path
    r->target[0] = r->target[1] = r->target[3] = L'\\';
    r->target[2] = L'?';
  }
  return kDone;
}

// The application name in the banner, unless the run is silent: once the folder's name is
// known to be usable, before anything is made. The banner stays for the unpack's progress.
void ShowAppName(Run* r) {
  wchar_t appName[kBannerTextSize];
  Widen(r->layout.appName, r->layout.appNameLength, appName);
  Progress& progress = r->stream.progress;
  progress.total = r->layout.unpackedSize;
  if (!r->switches.silent) progress.banner = ShowBannerOf<Wide>(appName, kAppNameMilliseconds);
  progress.drawn = GetTickCount();
}

// The extraction folder made: the default one always new (MakeOwnFolder); of a /D= path, the
// folders that are missing, the first of them remembered for the removal after a waited
// command, and the folder itself, where it is there, used if it is a folder of its own.
Outcome PlaceFolder(Run* r) {
  if (!r->switches.target) return MakeOwnFolder(r);
  // The folders above it that are there are the user's, whatever they are (under Wine every
  // mount point and every linked folder is a reparse point).
  for (wchar_t* p = r->plain + 3; p < r->folderEnd; ++p) {
    if (*p != L'\\') continue;
    *p = 0;
    if (CreateDirectoryW(r->longFolder, nullptr) && !r->firstMade) r->firstMade = p;
    *p = L'\\';
  }
  int folder = MakeFolder(r->longFolder);
  if (folder == kFolderMade && !r->firstMade) r->firstMade = r->folderEnd;
  return folder < 0 ? static_cast<Outcome>(-folder) : kDone;
}

// With the wait flag a run replaces nothing (its clean-up would take the file it put there for
// its own): where any name it would write is there already, under any spelling Windows takes
// for it (another case, a short name), it stops before it writes anything. A folder that stands
// at a folder's name is used. A folder the run made holds nothing yet.
Outcome CheckNamesFree(Run* r) {
  if (!r->wait || r->firstMade) return kDone;
  Outcome res = kDone;
  qrv::EntryCursor cursor =
      qrv::format2::FirstEntry(r->layout, static_cast<uint8_t*>(r->directory));
  qrv::Entry entry;
  while (res == kDone && qrv::format2::NextEntry(&cursor, &entry)) {
    PutEntryPath(r->folderEnd, entry.path, entry.pathLength);
    DWORD attributes = GetFileAttributesW(r->longFolder);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (entry.kind != qrv::EntryKind::kFolder || !(attributes & FILE_ATTRIBUTE_DIRECTORY))) {
      res = kNameTaken;
    }
  }
  *r->folderEnd = 0;
  return res;
}

// A folder entry at the long path: made, or taken where a folder of its own stands already.
// What stands there is never something this run made (the staging folder, an earlier entry)
// under another name, such as an 8.3 alias: that is damage.
Outcome PutFolder(const wchar_t* path, const Staging<Wide>& staging, const MadeSoFar& made,
                  Made* m) {
  int folder = MakeFolder(path);
  BY_HANDLE_FILE_INFORMATION info;
  bool known = IdentityAt<Wide>(path, &info);
  if (folder != kFolderMade && known && (staging.id.Names(info) || made.Has(info))) return kDamaged;
  if (folder < 0) return static_cast<Outcome>(-folder);
  if (folder == kFolderMade) {
    m->made = true;
    m->kind = qrv::EntryKind::kFolder;
  }
  if (known) m->id.Take(info);
  return kDone;
}

// Every entry in directory order (a folder is listed before what it holds), the files through
// the run's staging folder in the extraction folder; the stream must end where the files do.
Outcome UnpackEntries(Run* r) {
  if (!Seek(r->archive, r->layout.dataOffset)) return kDamaged;
  wchar_t* staged = r->target + kLongPathSize;
  wchar_t* name = Append(staged, r->longFolder);
  *name++ = L'\\';
  Staging<Wide> staging = {staged, name, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  Outcome res = staging.Make(r->longFolder, reinterpret_cast<uintptr_t>(r->transfer));
  qrv::EntryCursor cursor =
      qrv::format2::FirstEntry(r->layout, static_cast<uint8_t*>(r->directory));
  qrv::Entry entry;
  for (; res == kDone && qrv::format2::NextEntry(&cursor, &entry); ++r->entries) {
    Made* m = r->made + r->entries;
    *m = Made();
    m->position = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(entry.path) -
                                        static_cast<uint8_t*>(r->directory));
    m->pathLength = static_cast<uint16_t>(entry.pathLength);
    MadeSoFar made = {r->made, r->entries};
    PutEntryPath(r->folderEnd, entry.path, entry.pathLength);
    const wchar_t* relative = r->folderEnd + 1;
    DWORD units = 0;
    while (relative[units]) ++units;
    if (entry.kind == qrv::EntryKind::kFolder) {
      res = PutFolder(r->longFolder, staging, made, m);
      continue;
    }
    EntryFile<Wide> out = {&staging, r->longFolder, relative, units};
    out.Create();
    res = WriteEntry(&r->stream, &out, entry, made, m, r->wait);
  }
  staging.Remove();
  // The folders' times, once all they hold is written (a folder's time changes no other's).
  cursor = qrv::format2::FirstEntry(r->layout, static_cast<uint8_t*>(r->directory));
  while (res == kDone && qrv::format2::NextEntry(&cursor, &entry)) {
    if (entry.kind != qrv::EntryKind::kFolder) continue;
    PutEntryPath(r->folderEnd, entry.path, entry.pathLength);
    HANDLE h = Wide::Open(r->longFolder, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    SetFileTime(h, nullptr, nullptr, TimeOf(entry));
    CloseHandle(h);
  }
  Stream& s = r->stream;
  if (res == kDone && s.decoder &&
      (s.left != 0 ||
       qrv::Lzma2DecodeSome(s.decoder, &s.piece, &s.left) != qrv::LzmaStatus::kStreamEnd)) {
    res = kDamaged;
  }
  *r->folderEnd = 0;
  return res;
}

// The stored command with the run's arguments, from the folder (a path the current directory
// can take: shorter than MAX_PATH; an empty command needs none). With the wait flag: its exit
// code is the run's (in *exitCode), then what the run made goes, the current directory having
// left the folder first; so it does when the command cannot start. The file browser (Shift
// held) is not waited for, and what it shows stays.
Outcome StartAndClean(Run* r, int* exitCode) {
  bool browse = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
  *r->name = 0;  // the path now names the archive's own folder, with its separator
  wchar_t command[qrv::kMaxCommandLine2Length + 1];
  Widen(r->layout.commandLine, r->layout.commandLineLength, command);
  const wchar_t* p = command;
  while (IsBlank(*p)) ++p;
  HANDLE process = nullptr;
  Outcome res = kNotStarted;
  if (SetCurrentDirectoryW(r->plain) || !(*p || browse)) {
    res = StartCommandWide(command, r->plain, r->path, browse, r->switches.arguments,
                           r->wait && !browse ? &process : nullptr);
  }
  if (process) {
    DWORD code = 0;
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    *exitCode = static_cast<int>(code);
  }
  if (!r->wait || (browse && res == kDone)) return res;
  SetCurrentDirectoryW(r->path);
  RemoveRun(r);
  return res;
}

// One result: each step runs only while nothing has failed, every buffer and the file are
// released on every path, and the outcome is reported once at the end. The run's state is
// reached through its pointer, at short offsets (not inlined into its caller's large frame).
__attribute__((noinline)) int Extract(Run* r) {
  DWORD pathChars = GetModuleFileNameW(nullptr, r->path, MAX_PATH);
  r->name = const_cast<wchar_t*>(Wide::AfterSeparator(r->path, 0));
  ReadSwitches(GetCommandLineW(), &r->switches);
  if (r->switches.help) {
    ShowHelp(r->name);
    return 0;
  }
  Outcome res = r->switches.unknown                       ? kUnknownSwitch
                : pathChars == 0 || pathChars >= MAX_PATH ? kOwnPathTooLong
                                                          : kDone;
  if (res == kDone) res = CheckArchive(r);
  if (res == kDone) res = AllocateRun(r);
  if (res == kDone) res = NameFolder(r);
  if (res == kDone) ShowAppName(r);
  if (res == kDone) res = PlaceFolder(r);
  if (res == kDone) res = CheckNamesFree(r);
  if (res == kDone) res = UnpackEntries(r);
  free(r->transfer);
  free(r->decoder);
  if (r->archive != INVALID_HANDLE_VALUE) CloseHandle(r->archive);
  int exitCode = 0;
  if (res == kDone) {
    if (!r->switches.unpackOnly) res = StartAndClean(r, &exitCode);
  } else if (r->wait && r->made && r->longFolder) {
    RemoveRun(r);  // a waited run that failed leaves nothing it made
  }
  free(r->directory);
  free(r->made);
  free(r->target);
  if (res != kDone && !r->switches.silent) ShowNotice(res);
  return res != kDone ? -static_cast<int>(res) : exitCode;
}

}  // namespace

int ExtractorMainWide() {
  Run r = {};
  r.archive = INVALID_HANDLE_VALUE;
  return Extract(&r);
}

}  // namespace ostrel

// The process entry: no C runtime start-up; the runtime DLL initialises itself.
extern "C" void __stdcall Entry() {
  qrv::SearchDllsInSystemOnly();
  ExitProcess(static_cast<UINT>(ostrel::ExtractorMainWide()));
}
