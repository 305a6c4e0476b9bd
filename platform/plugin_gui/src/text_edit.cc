/*
 * Edits UTF-8 text around a caret held as a byte offset. Insertion cleans and decodes its input,
 * then moves the caret past what it added; deletion and movement step over continuation bytes, so
 * the caret stays on a character boundary.
 */
#include "platform/plugin_gui/src/text_edit.h"

#include "base/utf8.h"

namespace hv::gui {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

TextEdit::TextEdit(std::string_view initial, size_t max_chars) : max_chars_(max_chars) {
  insert(initial);
}

void TextEdit::insert(std::string_view utf8) {
  const std::string clean = utf8_lossy(utf8);
  // `room` counts characters, not bytes: a limit of 8 with seven held leaves 1. The `min` keeps
  // the subtraction from wrapping, and dropped control characters use up no room.
  size_t room = max_chars_ == 0 ? SIZE_MAX : max_chars_ - std::min(max_chars_, utf8_length(text_));
  std::string add;
  for (size_t pos = 0; pos < clean.size() && room > 0;) {
    char32_t cp = 0;
    const size_t n = utf8_decode(clean, pos, cp);
    if (n == 0) break;
    if (cp >= 0x20 && cp != 0x7f) {
      add.append(clean, pos, n);
      --room;
    }
    pos += n;
  }
  text_.insert(caret_, add);
  caret_ += add.size();
}

void TextEdit::backspace() {
  if (caret_ == 0) return;
  size_t start = caret_ - 1;
  while (start > 0 && is_continuation(text_[start])) --start;
  text_.erase(start, caret_ - start);
  caret_ = start;
}

void TextEdit::erase_forward() {
  if (caret_ >= text_.size()) return;
  size_t stop = caret_ + 1;
  while (stop < text_.size() && is_continuation(text_[stop])) ++stop;
  text_.erase(caret_, stop - caret_);
}

void TextEdit::left() {
  if (caret_ == 0) return;
  --caret_;
  while (caret_ > 0 && is_continuation(text_[caret_])) --caret_;
}

void TextEdit::right() {
  if (caret_ >= text_.size()) return;
  ++caret_;
  while (caret_ < text_.size() && is_continuation(text_[caret_])) ++caret_;
}

}  // namespace hv::gui
