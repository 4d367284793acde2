// Every notice of the extractor, in the order of Outcome (exit code: the Outcome negated).
// Texts are in the system code page (compiled to code page 932).
#include "extractor/extractor.h"

namespace ostrel {

const char kNoRoomNotice[] = "展開先のディスクの空きが足りません！";

const char* const kNotices[] = {
    nullptr,                                       //  0 kDone
    "アーカイブファイルが、オープンできません！",  // -1 kCannotOpen
    "ファイルが壊れています！",                    // -2 kDamaged
    "アーカイブファイルのパスが長すぎます！",      // -3 kOwnPathTooLong
    "展開先フォルダのパスが長すぎます！",          // -4 kFolderPathTooLong
    "展開先フォルダが作成できません！",            // -5 kFolderFailed
    "ファイルが書き込めません！",                  // -6 kWriteFailed
    "メモリが足りません！",                        // -7 kNoMemory
    "コマンドが実行できません！",                  // -8 kNotStarted
    "パスに使えない文字が含まれています！",        // -9 kPathNotInCodePage
    nullptr,                                       // -10: the format-2 stub's own
    nullptr,                                       // -11: the format-2 stub's own
    nullptr,                                       // -12: the format-2 stub's own
    nullptr,                                       // -13: the format-2 stub's own
    nullptr,                                       // -14: the format-2 stub's own
    kNoRoomNotice,                                 // -15 kNoRoom
};

}  // namespace ostrel
