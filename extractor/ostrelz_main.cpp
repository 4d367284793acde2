// The format-2 extraction run: check the whole archive behind the program and the CRC-32 of its
// data, show the application name, decode the solid stream into "%TEMP%\by <archive name>"
// (files and folders in directory order, each file's CRC-32 checked), then start the stored
// command (or, with Shift held, the file browser on the folder). Every path is UTF-16 and goes
// to the wide calls; the files are written through the "\\?\" form, so a path may be longer than
// MAX_PATH.
#include "container/crc32.h"
#include "container/format2.h"
#include "container/lzma2_decoder.h"
#include "extractor/text_calls.h"

namespace ostrel {

namespace {

// A long path of the run: "\\?\", the temporary folder, "by ", the archive's name, '\', an
// entry's path (at most as many UTF-16 units as it has UTF-8 bytes), room for a fresh name in
// place of its last component, the NUL.
constexpr DWORD kLongPathSize =
    4 + (MAX_PATH + 1) + 3 + MAX_PATH + 1 + qrv::kMaxPathLength + kFreshNameSize;
// The longest text of the banner: the application name, or a notice.
constexpr DWORD kBannerTextSize = qrv::kMaxAppName2Length + 1;

// Notices this stub has beside the shared ones (notices.cpp), and all of them in English for a
// user whose interface language is not Japanese. Code page 932 bytes (ASCII for English): each
// is shown after conversion to UTF-16.
const char kFileDamagedNotice[] = "展開したファイルが壊れています！";
const char* const kEnglishNotices[] = {
    nullptr,
    "The archive file cannot be opened!",
    "The file is damaged!",
    "The archive file's path is too long!",
    "The extraction folder's path is too long!",
    "The extraction folder cannot be created!",
    "A file cannot be written!",
    "Not enough memory!",
    "The command cannot be run!",
    "The path holds a character that cannot be used!",
    "An unpacked file is damaged!",
};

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

// The data region, read front to back from where the file stands.
struct Input {
  HANDLE file;
  uint64_t left;
};

bool Pull(void* context, uint8_t* buf, uint32_t capacity, uint32_t* got) {
  Input* in = static_cast<Input*>(context);
  uint32_t n = in->left < capacity ? static_cast<uint32_t>(in->left) : capacity;
  DWORD read = 0;
  if (n != 0 && (!ReadFile(in->file, buf, n, &read, nullptr) || read != n)) return false;
  in->left -= n;
  *got = n;
  return true;
}

// The unpacked stream: decoded pieces in the window, or stored pieces read into `buffer`.
struct Stream {
  Input input;
  qrv::Lzma2Decoder* decoder;  // null for stored data
  uint8_t* buffer;
  const uint8_t* piece;
  uint32_t left;
};

// The next piece of the stream; kDamaged when it ends early or is malformed.
Outcome Refill(Stream* s) {
  if (s->decoder) {
    return qrv::Lzma2DecodeSome(s->decoder, &s->piece, &s->left) == qrv::LzmaStatus::kOk
               ? kDone
               : kDamaged;
  }
  uint32_t got;
  if (!Pull(&s->input, s->buffer, qrv::kPieceSize, &got) || got == 0) return kDamaged;
  s->piece = s->buffer;
  s->left = got;
  return kDone;
}

// The next `size` bytes of the stream into the entry's file; a CRC-32 other than `crc` removes
// the file this run created (an old file at the name stays as it was).
Outcome WriteEntry(Stream* s, EntryFile<Wide>* out, uint64_t size, uint32_t crc) {
  Outcome result = out->handle == INVALID_HANDLE_VALUE ? kWriteFailed : kDone;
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
  if (result == kDone && sum != crc) result = kFileDamaged;
  return out->Finish(result);
}

// A folder made, or one that an earlier run left: a folder of its own, never a link or
// junction that leads elsewhere.
bool MakeFolder(const wchar_t* path) {
  if (CreateDirectoryW(path, nullptr)) return true;
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// `n` bytes of UTF-8 as UTF-16 with a NUL into `to` (room for n + 1 units); the count of units.
int Widen(const uint8_t* utf8, uint32_t n, wchar_t* to) {
  int units = n == 0 ? 0
                     : MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(utf8),
                                           static_cast<int>(n), to, static_cast<int>(n));
  to[units] = 0;
  return units;
}

void ShowNotice(Outcome outcome) {
  const bool japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
  const char* text = !japanese                  ? kEnglishNotices[outcome]
                     : outcome == kFileDamaged ? kFileDamagedNotice
                                               : kNotices[outcome];
  wchar_t wide[kBannerTextSize];
  if (MultiByteToWideChar(932, 0, text, -1, wide, kBannerTextSize) == 0) wide[0] = 0;
  ShowBannerOf<Wide>(wide, kNoticeMilliseconds);
}

}  // namespace

// One result: each step runs only while nothing has failed, every buffer and the file are
// released on every path, and the outcome is reported once at the end.
int ExtractorMainWide() {
  Outcome res = kDone;
  HANDLE archive = INVALID_HANDLE_VALUE;
  void* directory = nullptr;
  void* scratch = nullptr;
  uint8_t* transfer = nullptr;
  void* decoder = nullptr;
  wchar_t* target = nullptr;
  qrv::Layout2 layout;

  wchar_t path[MAX_PATH];
  DWORD pathChars = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (pathChars == 0 || pathChars >= MAX_PATH) res = kOwnPathTooLong;
  wchar_t* name = path;
  if (res == kDone) {
    name = const_cast<wchar_t*>(Wide::AfterSeparator(path, 0));
    archive = Wide::Open(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (archive == INVALID_HANDLE_VALUE) res = kCannotOpen;
  }

  // The whole archive is checked before anything is shown or created: the one full check of
  // layout, directory and every path, then the CRC-32 of the data (a damaged download writes
  // nothing).
  if (res == kDone) {
    DWORD high = 0;
    DWORD low = GetFileSize(archive, &high);
    uint8_t* read = nullptr;
    qrv::Format2Error e =
        low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR
            ? qrv::Format2Error::kReadFailed
            : qrv::OpenArchive2(static_cast<uint64_t>(high) << 32 | low, ReadAtHandle, archive,
                                Allocate, &directory, &scratch, &layout, &read);
    transfer = static_cast<uint8_t*>(malloc(qrv::kPieceSize));
    if (e == qrv::Format2Error::kNoMemory || !transfer) {
      res = kNoMemory;
    } else if (e != qrv::Format2Error::kNone ||
               qrv::CheckDataCrc2(layout, ReadAtHandle, archive, transfer, qrv::kPieceSize) !=
                   qrv::Format2Error::kNone) {
      res = kDamaged;
    }
  }

  // One allocation for the decoder and its window: the dictionary, or the whole output when
  // that is smaller. The paths: the entry's and a fresh file's beside it.
  Stream stream = {};
  if (res == kDone) {
    stream.input.file = archive;
    stream.input.left = layout.packedSize;
    stream.buffer = transfer;
    uint64_t window = qrv::DictionarySizeOf(layout.dictionaryProperty);
    if (layout.unpackedSize < window) window = layout.unpackedSize;
    if (window == 0) window = 1;
    if (layout.method == qrv::kMethodLzma2) {
      decoder = malloc(sizeof(qrv::Lzma2Decoder) + static_cast<size_t>(window));
      stream.decoder = static_cast<qrv::Lzma2Decoder*>(decoder);
    }
    target = static_cast<wchar_t*>(malloc(2 * kLongPathSize * sizeof(wchar_t)));
    if ((layout.method == qrv::kMethodLzma2 && !decoder) || !target) {
      res = kNoMemory;
    } else if (decoder) {
      qrv::Lzma2Init(stream.decoder, static_cast<uint8_t*>(decoder) + sizeof(qrv::Lzma2Decoder),
                     static_cast<uint32_t>(window), Pull, &stream.input);
    }
  }

  // The extraction folder: the temporary path (a drive path in its "\\?\" form), "by " and
  // the archive's file name.
  wchar_t* plain = nullptr;  // the folder's path without "\\?\"
  wchar_t* folderEnd = nullptr;
  if (res == kDone) {
    wchar_t temp[MAX_PATH + 1];
    DWORD tempChars = GetTempPathW(MAX_PATH + 1, temp);
    if (tempChars == 0 || tempChars > MAX_PATH) {
      res = kFolderPathTooLong;
    } else {
      plain = temp[0] == L'\\' ? target : Append(target, L"\\\\?\\");
      folderEnd = Append(Append(Append(plain, temp), L"by "), name);
    }
  }

  if (res == kDone) {
    wchar_t appName[kBannerTextSize];
    Widen(layout.appName, layout.appNameLength, appName);
    ShowBannerOf<Wide>(appName, kAppNameMilliseconds);
    // A folder left by an earlier run is used again.
    if (!MakeFolder(target)) res = kFolderFailed;
  }

  // Every entry in directory order: a folder is listed before what it holds.
  if (res == kDone && !Seek(archive, layout.dataOffset)) res = kDamaged;
  if (res == kDone) {
    wchar_t* fresh = target + kLongPathSize;
    qrv::Entry2Cursor cursor = qrv::FirstEntry2(layout, static_cast<uint8_t*>(directory));
    qrv::Entry2 entry;
    while (res == kDone && qrv::NextEntry2(&cursor, &entry)) {
      *folderEnd = L'\\';
      wchar_t* relative = folderEnd + 1;
      int units = Widen(reinterpret_cast<const uint8_t*>(entry.path), entry.pathLength, relative);
      wchar_t* last = relative;
      for (int i = 0; i < units; ++i) {
        if (relative[i] == L'/') {
          relative[i] = L'\\';
          last = relative + i + 1;
        }
      }
      if (entry.kind == qrv::kKindFolder) {
        if (!MakeFolder(target)) res = kFolderFailed;
        continue;
      }
      for (wchar_t* from = target; from != last; ++from) fresh[from - target] = *from;
      EntryFile<Wide> out = {target, fresh};
      out.Create(fresh + (last - target), reinterpret_cast<uintptr_t>(transfer));
      res = WriteEntry(&stream, &out, entry.size, entry.crc);
    }
    // The stream must end where the files do.
    if (res == kDone && stream.decoder &&
        (stream.left != 0 || qrv::Lzma2DecodeSome(stream.decoder, &stream.piece, &stream.left) !=
                                 qrv::LzmaStatus::kStreamEnd)) {
      res = kDamaged;
    }
    *folderEnd = 0;
  }

  free(directory);  // each null when none was had
  free(scratch);
  free(transfer);
  free(decoder);
  if (archive != INVALID_HANDLE_VALUE) CloseHandle(archive);

  if (res == kDone) {
    bool browse = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
    *name = 0;  // the path now names the archive's own folder, with its separator
    wchar_t command[qrv::kMaxCommandLine2Length + 1];
    Widen(layout.commandLine, layout.commandLineLength, command);
    // The command runs in the folder (a path the current directory can take: shorter than
    // MAX_PATH); an empty command needs none.
    const wchar_t* p = command;
    while (*p == L' ' || *p == L'\t') ++p;
    if (!SetCurrentDirectoryW(plain) && (*p || browse)) {
      res = kNotStarted;
    } else {
      res = StartCommandWide(command, plain, path, browse);
    }
  }
  free(target);
  if (res != kDone) ShowNotice(res);
  return -static_cast<int>(res);
}

}  // namespace ostrel

// The process entry: no C runtime start-up; the runtime DLL initialises itself.
extern "C" void __stdcall Entry() {
  ostrel::SearchDllsInSystemOnly();
  ExitProcess(static_cast<UINT>(ostrel::ExtractorMainWide()));
}
