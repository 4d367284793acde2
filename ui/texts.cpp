// UTF-8 here; compiled to Shift_JIS (-fexec-charset=CP932).
#include "ui/texts.h"

#include "ui/strings.h"

namespace ui {

namespace {

constexpr Texts kJapanese = {
    "無題",
    "%u 文字以内で入力してください (全角文字は 2 文字と数えます)。",
    "%s を開くことができません。",
    "%s の %u 行目に、読み込めない文字 (NUL) があります。",
    "%s に保存できません。",
    "メモリが不足しています。",
    "予期しないエラーが発生しました。",
    "すべてのﾌｧｲﾙ (*.*)",
};

constexpr Texts kEnglish = {
    "Untitled",
    "Enter at most %u characters (a double-byte character counts as two).",
    "%s cannot be opened.",
    "%s holds a character that cannot be read (NUL) on line %u.",
    "Cannot save to %s.",
    "Out of memory.",
    "An unexpected error has occurred.",
    "All Files (*.*)",
};

}  // namespace

const Texts& UiTexts() { return SpeaksJapanese() ? kJapanese : kEnglish; }

}  // namespace ui
