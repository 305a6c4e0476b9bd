// What is shared, as the share-target list names it: a monitor or a window,
// its id ("w:" and a window id for windows), and its place on the virtual
// desktop in pixels.
#pragma once

#include <cstdint>
#include <string>

namespace hv::video {

// One entry of the share-target list; serialised with these key names in this order.
struct CaptureSource {
  std::string id;
  std::string name;
  int32_t width = 0, height = 0;
  double x = 0, y = 0, w = 0, h = 0;
  bool primary = false;
  bool window = false;
  std::string app;  // the window's whole title; empty for monitors
  bool operator==(const CaptureSource&) const = default;
};

}  // namespace hv::video
