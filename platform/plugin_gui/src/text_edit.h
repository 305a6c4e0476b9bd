// The text and caret of an open text entry: UTF-8 text edited a whole
// character at a time, at most `max_chars` characters (0 for no limit).
// Plain value, [main].
#pragma once

#include <string>
#include <string_view>

namespace hv::gui {

class TextEdit {
 public:
  // `initial` is cut to the limit; the caret goes to the end.
  TextEdit(std::string_view initial, size_t max_chars);

  // Inserts at the caret as many whole characters as the limit leaves room
  // for; invalid bytes become U+FFFD, control characters are dropped.
  void insert(std::string_view utf8);
  void backspace();
  void erase_forward();
  void home() { caret_ = 0; }
  void end() { caret_ = text_.size(); }
  void left();
  void right();

  const std::string& text() const { return text_; }
  size_t caret() const { return caret_; }  // a byte offset on a character boundary

 private:
  std::string text_;
  size_t caret_ = 0;
  size_t max_chars_;
};

}  // namespace hv::gui
