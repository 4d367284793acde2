// Every text the build reports, in one table, and beside it the same in English. UTF-8
// here; the Windows programs compile this file with -fexec-charset=CP932, so there they are
// Shift_JIS bytes. Which of them names its file, and where, is decided here too.
#include "pack/build.h"

namespace qrv {

// Turns the result of a build into lines of text for the user. Two parallel switches map a message
// code to fixed wording, one Japanese and one English, and OutcomeLines picks one by its flag,
// then adds the file names and the reason carried by the outcome. Nothing is kept between calls,
// and the table texts are string literals, so callers never free them. A new message code needs a
// case in both switches.
const char* BuildMessageText(BuildMessage message) {
  switch (message) {
    case BuildMessage::kCompleted: return "完了しました";
    case BuildMessage::kNoFiles: return "対象となるファイルが、存在しません";
    case BuildMessage::kCannotOpenOutput: return "出力ファイルがオープンできません";
    case BuildMessage::kCannotEnterFolder: return "対象となるフォルダが、オープンできません";
    case BuildMessage::kCannotReadFile: return "入力ファイルがオープンできません";
    case BuildMessage::kFileChanged: return "入力ファイルのサイズが、変わりました";
    case BuildMessage::kFileTooLarge: return "入力ファイルが、大きすぎます";
    case BuildMessage::kArchiveTooLarge: return "出力ファイルが、大きすぎます";
    case BuildMessage::kNameNotEncodable: return "ファイル名が、アーカイブの文字コードで表せません";
    case BuildMessage::kUnsafeName: return "ファイル名が、アーカイブに格納できない名前です";
    case BuildMessage::kOutputNotArchive: return "出力ファイルが、アーカイブではありません";
    case BuildMessage::kDuplicateName: return "同じ名前とみなされるファイルがあります";
    case BuildMessage::kPathTooLong: return "ファイルのパスが、長すぎます";
    case BuildMessage::kWriteFailed: return "出力ファイルに書き込めません";
    case BuildMessage::kOutOfMemory: return "メモリが不足しています";
    case BuildMessage::kFileContentChanged: return "入力ファイルの内容が、変わりました";
    case BuildMessage::kNameNotUtf8: return "ファイル名が、正しい UTF-8 ではありません";
    case BuildMessage::kHeaderTextNotUtf8: return "表示する名前か実行するコマンドが、正しい UTF-8 ではありません";
    case BuildMessage::kHeaderTextTooLong: return "表示する名前か実行するコマンドが、長すぎます";
  }
  // Reached by a value with no case above. It must stay an empty string and not null, since
  // OutcomeLines builds a std::string from the result.
  return "";
}

// Wording for the same codes when OutcomeLines is asked for English; the cases keep the order of
// the Japanese switch so the two can be compared.
const char* BuildMessageMeaning(BuildMessage message) {
  switch (message) {
    case BuildMessage::kCompleted: return "completed";
    // A tree holding nothing but folders ends here too, as ListTree counts files alone.
    case BuildMessage::kNoFiles: return "the source folder holds no file to pack";
    case BuildMessage::kCannotOpenOutput: return "the output file cannot be opened";
    case BuildMessage::kCannotEnterFolder: return "the source folder cannot be opened";
    case BuildMessage::kCannotReadFile: return "an input file cannot be opened";
    case BuildMessage::kFileChanged: return "an input file has changed its size";
    case BuildMessage::kFileTooLarge: return "an input file is too large";
    // The file named with this is the entry whose addition passed the limit, not the output.
    case BuildMessage::kArchiveTooLarge: return "the output file would be too large";
    case BuildMessage::kNameNotEncodable: return "a file name cannot be written in the archive's code page";
    case BuildMessage::kUnsafeName: return "a file name cannot be stored in an archive";
    // Format1Writer::List stops with this when the output path is a listed file that
    // LooksLikeArchive rejects, so that file is not replaced.
    case BuildMessage::kOutputNotArchive: return "the output file is a file of the source folder, not an archive";
    case BuildMessage::kDuplicateName: return "two file names are one name to Windows";
    case BuildMessage::kPathTooLong: return "a file's path is too long for an archive";
    case BuildMessage::kWriteFailed: return "the output file cannot be written";
    case BuildMessage::kOutOfMemory: return "out of memory";
    case BuildMessage::kFileContentChanged: return "an input file has changed its content";
    case BuildMessage::kNameNotUtf8: return "a file name is not valid UTF-8";
    case BuildMessage::kHeaderTextNotUtf8: return "the name shown or the command is not valid UTF-8";
    case BuildMessage::kHeaderTextTooLong: return "the name shown or the command is too long";
  }
  return "";
}

// The order is fixed: message text, file, other file, reason. The first line is present for every
// outcome, so the result is never empty.
std::vector<std::string> OutcomeLines(const BuildOutcome& outcome, OutcomeView view,
                                      bool english) {
  std::vector<std::string> lines{english ? BuildMessageMeaning(outcome.message)
                                         : BuildMessageText(outcome.message)};
  // The box keeps the fixed texts of the messages the window program has always shown; the
  // output path it could not open is the one the user just typed.
  const bool fixedInBox = outcome.message == BuildMessage::kCompleted ||
                          outcome.message == BuildMessage::kNoFiles ||
                          outcome.message == BuildMessage::kCannotOpenOutput;
  // The second name depends on the first: a duplicate with both names gives three lines before any
  // reason, while otherFile without file is dropped.
  if (!outcome.file.empty() && !(view == OutcomeView::kMessageBox && fixedInBox)) {
    lines.push_back(outcome.file);
    if (!outcome.otherFile.empty()) lines.push_back(outcome.otherFile);
  }
  // Not subject to fixedInBox: an output that cannot be opened shows its text and the reason in
  // the box, without the path.
  if (!outcome.reason.empty()) lines.push_back(outcome.reason);
  return lines;
}

}  // namespace qrv
