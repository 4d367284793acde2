// Every notice of the extractors, in Japanese and in English, one row per Outcome (the exit
// code is the Outcome negated). Texts are in code page 932 (ASCII for English). The format-1
// stub holds only the texts it shows, in both languages: the compiler builds them from the
// rows. The format-2 stub carries its texts packed with its banner picture (tools/stub_texts.py
// reads its rows here: kShared, kFormat2Own and kHelp2, the help of /? in kDone's place).
#include "extractor/extractor.h"

namespace ostrel {

namespace {

// A text of each Outcome (null for none).
struct NoticeTexts {
  const char* of[kOutcomeCount];
};

struct Notice {
  Outcome outcome;
  const char* japanese;
  const char* english;
};

// The notices both stubs show.
constexpr Notice kShared[] = {
    {kCannotOpen, "アーカイブファイルが、オープンできません！",
     "The archive file cannot be opened!"},
    {kDamaged, "ファイルが壊れています！", "The file is damaged!"},
    {kOwnPathTooLong, "アーカイブファイルのパスが長すぎます！",
     "The archive file's path is too long!"},
    {kFolderPathTooLong, "展開先フォルダのパスが長すぎます！",
     "The extraction folder's path is too long!"},
    {kFolderFailed, "展開先フォルダが作成できません！",
     "The extraction folder cannot be created!"},
    {kWriteFailed, "ファイルが書き込めません！", "A file cannot be written!"},
    {kNoMemory, "メモリが足りません！", "Not enough memory!"},
    {kNotStarted, "コマンドが実行できません！", "The command cannot be run!"},
    {kPathNotInCodePage, "パスに使えない文字が含まれています！",
     "The path holds a character that cannot be used!"},
    {kNoRoom, "展開先のディスクの空きが足りません！",
     "Not enough free space on the extraction folder's disk!"},
};

// The format-2 stub's own.
constexpr Notice kFormat2Own[] = {
    {kFileDamaged, "展開したファイルが壊れています！", "An unpacked file is damaged!"},
    {kUnknownSwitch, "このスイッチは使えません！ (/? で一覧)",
     "Unknown switch! (/? lists them)"},
    {kNameTaken, "展開先に同じ名前のファイルがあります！",
     "The folder already holds a file of that name!"},
    {kFolderIsLink, "展開先のフォルダがリンクです！", "A folder to unpack into is a link!"},
    {kFolderNameRefused, "展開先フォルダの名前が使えません！",
     "The extraction folder's name cannot be used!"},
};

// The help of /? in the format-2 stub (kDone has no notice).
constexpr Notice kHelp2 = {
    kDone,
    "/S\t表示なしで展開します (結果は終了コードだけで伝えます)\n"
    "/D=フォルダ\t%TEMP%\\by <名前> の代わりにこのフォルダへ展開します (なければ作ります)\n"
    "/X\t展開だけしてコマンドは起動しません\n"
    "--\tこの後をそのままコマンドに渡します (スイッチでない最初の引数からも同じ)\n"
    "/?\tこの一覧を表示します",
    "/S\tunpack silently: no banner, no notice; the outcome is the exit code\n"
    "/D=FOLDER\tunpack into FOLDER (made if missing) instead of %TEMP%\\by <name>\n"
    "/X\tunpack only: start no command\n"
    "--\tpass what follows to the command (so does the first argument that is no switch)\n"
    "/?\tshow this list"};

enum Language { kJapanese, kEnglish };

template <unsigned N>
constexpr void Put(NoticeTexts* view, const Notice (&rows)[N], Language language) {
  for (const Notice& row : rows) {
    view->of[row.outcome] = language == kJapanese ? row.japanese : row.english;
  }
}

constexpr NoticeTexts Format1View(Language language) {
  NoticeTexts view = {};
  Put(&view, kShared, language);
  return view;
}

constexpr NoticeTexts kFormat1Views[] = {Format1View(kJapanese), Format1View(kEnglish)};

// The format-1 stub's texts as one run of NUL-ended texts: each language's view in Outcome
// order, an empty text where it has none. Smaller than tables of pointers.
constexpr unsigned Format1Bytes() {
  unsigned bytes = 0;
  for (const NoticeTexts& view : kFormat1Views) {
    for (const char* text : view.of) {
      while (text && *text++) ++bytes;
      ++bytes;
    }
  }
  return bytes;
}

struct Format1Texts {
  char bytes[Format1Bytes()];
};

constexpr Format1Texts Format1Run() {
  Format1Texts run = {};
  unsigned at = 0;
  for (const NoticeTexts& view : kFormat1Views) {
    for (const char* text : view.of) {
      while (text && *text) run.bytes[at++] = *text++;
      run.bytes[at++] = 0;
    }
  }
  return run;
}

constexpr Format1Texts kFormat1Texts = Format1Run();

// Whether the rows of the format-2 stub give every failure its notice in both languages.
constexpr bool Format2Complete() {
  NoticeTexts japanese = {}, english = {};
  Put(&japanese, kShared, kJapanese);
  Put(&japanese, kFormat2Own, kJapanese);
  Put(&english, kShared, kEnglish);
  Put(&english, kFormat2Own, kEnglish);
  for (unsigned outcome = kDone + 1; outcome < kOutcomeCount; ++outcome) {
    if (!japanese.of[outcome] || !english.of[outcome]) return false;
  }
  return kHelp2.japanese && kHelp2.english;
}
static_assert(Format2Complete(), "every failure of the format-2 stub has its notice");

}  // namespace

const char* Format1Notice(Outcome outcome, bool english) {
  const char* text = kFormat1Texts.bytes;
  for (unsigned skip = outcome + (english ? kOutcomeCount : 0); skip > 0; --skip) {
    while (*text++) {
    }
  }
  return text;
}

}  // namespace ostrel
