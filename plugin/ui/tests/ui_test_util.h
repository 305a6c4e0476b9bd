// What the editor's tests share: a root view on the scripted port, the
// recording canvas and look-ups in what it recorded.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/plugin_gui/recording_canvas.h"
#include "testing/plugin_ui/ui_frames.h"

namespace hv::plugin::hui {

using gui::DrawCall;
using gui::DrawOp;

struct UiTest {
  testing::UiBench bench;
  gui::RecordingCanvas rec{bench.fonts};
  HRoot& root = *bench.root;
  testing::FakePluginPort& port = bench.port;

  std::vector<DrawCall> ofKind(DrawOp op) const {
    std::vector<DrawCall> out;
    for (const DrawCall& c : rec.calls()) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }
  std::optional<DrawCall> text(std::string_view t) const {
    for (const DrawCall& c : rec.calls()) {
      if (c.op == DrawOp::kText && c.text == t) return c;
    }
    return std::nullopt;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const DrawCall& c : rec.calls()) {
      if (c.op == DrawOp::kText) out.push_back(c.text);
    }
    return out;
  }
  const HitRegion* region(std::string_view identifier) const {
    for (const HitRegion& r : root.hits) {
      if (r.id == hitId(identifier)) return &r;
    }
    return nullptr;
  }
};

}  // namespace hv::plugin::hui
