// A pop-up menu's items: texts, each enabled or not. The editor shows it as
// an overlay. Plain value, [main].
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv::gui {

class PopupMenu {
 public:
  struct Item {
    std::string text;
    bool enabled = true;
  };

  void add_item(std::string_view text, bool enabled = true) { items_.push_back({std::string(text), enabled}); }
  void clear() { items_.clear(); }
  const std::vector<Item>& items() const { return items_; }
  int num_items() const { return static_cast<int>(items_.size()); }

 private:
  std::vector<Item> items_;
};

}  // namespace hv::gui
