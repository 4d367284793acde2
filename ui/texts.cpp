// UTF-8 here; compiled to Shift_JIS (-fexec-charset=CP932).
#include "ui/texts.h"

namespace ui {

const char kTextUntitled[] = "無題";
// The limit counts bytes: 10 admits ten half-width or five full-width characters.
const char kTextTooLong[] = "%u 文字以内で入力してください (全角文字は 2 文字と数えます)。";
const char kTextCannotOpen[] = "%s を開くことができません。";
// Callers must pass the path before the line, which is unsigned.
const char kTextCannotReadLine[] = "%s の %u 行目に、読み込めない文字 (NUL) があります。";
const char kTextCannotSave[] = "%s に保存できません。";
const char kTextOutOfMemory[] = "メモリが不足しています。";
const char kTextUnexpectedError[] = "予期しないエラーが発生しました。";
const char kTextAllFiles[] = "すべてのﾌｧｲﾙ (*.*)";

}  // namespace ui
