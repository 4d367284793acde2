// Every notice of the extractors, in Japanese and in English, one row per Outcome (the exit
// code is the Outcome negated). Texts are in code page 932 (ASCII for English). Each stub's
// view holds only the texts it shows: the compiler builds it from the rows, so that a stub
// carries no text of the other's.
#include "extractor/extractor.h"

namespace ostrel {

namespace {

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

enum Language { kJapanese, kEnglish };

template <unsigned N>
constexpr void Put(NoticeTexts* view, const Notice (&rows)[N], Language language) {
  for (const Notice& row : rows) {
    view->of[row.outcome] = language == kJapanese ? row.japanese : row.english;
  }
}

constexpr NoticeTexts Format1View() {
  NoticeTexts view = {};
  Put(&view, kShared, kJapanese);
  return view;
}

constexpr NoticeTexts Format2View(Language language) {
  NoticeTexts view = {};
  Put(&view, kShared, language);
  Put(&view, kFormat2Own, language);
  return view;
}

}  // namespace

constexpr NoticeTexts kNotices = Format1View();
constexpr NoticeTexts kNotices2 = Format2View(kJapanese);
constexpr NoticeTexts kEnglishNotices2 = Format2View(kEnglish);

}  // namespace ostrel
