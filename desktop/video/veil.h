// The veil: windows of chosen applications (messengers, password managers)
// are covered with a grey hatch in every frame of a shared monitor. The
// rule list is the program's (App's): each capture is given a copy at its
// start. The rest runs on the capture thread of the capture that owns its
// cache and rectangles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "platform/screen/screen_rect.h"
#include "desktop/video/share_targets.h"

namespace hv::video {

inline constexpr size_t kMaxVeilRules = 200;
inline constexpr size_t kMaxVeilRuleLen = 128;
inline constexpr size_t kMaxVeilRects = 512;
inline constexpr size_t kMaxCachedProcessNames = 512;

// The 27 default entries, in their order. Reverse-domain names are those of
// other systems and match no process here.
std::vector<std::string> veil_default_apps();

// The names that make rules: trimmed, 1 to 128 bytes of letters, digits,
// space, ".", "_" and "-", no two equal without ASCII case, at most 200.
std::vector<std::string> veil_rules_from_names(const std::vector<std::string>& names);

// Whether a process image file name matches a rule: both trimmed, ASCII
// lower-cased and without a final ".exe".
bool veil_matches(const std::vector<std::string>& rules, std::string_view image_name);

// Process image names by process id, for the life of one capture; emptied
// whole when it would grow past 512.
class ProcessNameCache {
 public:
  struct Entry {
    std::string name;
    std::string normalised;  // as veil_matches compares it
  };
  const Entry& entry(WindowList& system, uint32_t pid);
  const std::string& name(WindowList& system, uint32_t pid);
  size_t size() const { return names_.size(); }

 private:
  std::unordered_map<uint32_t, Entry> names_;
};

// The rectangles of one frame of `monitor` (frame pixels) where windows of
// veiled applications show; one rectangle over the whole frame when there
// would be more than 512. None when the monitor can't be read: the caller
// keeps painting its last rectangles, so no frame leaves unveiled.
std::optional<std::vector<ScreenRect>> find_veil_rects(WindowList& system, int64_t monitor, uint32_t frame_width,
                                                       uint32_t frame_height, const std::vector<std::string>& rules,
                                                       ProcessNameCache& cache);

// Paints the hatch (2-pixel stripes, 24 apart, running across rectangles)
// over `rect` of a BGRA frame; rows past the end of `pixels` are left alone.
void veil_paint(MutableByteSpan pixels, uint32_t width, uint32_t height, size_t stride, const ScreenRect& rect);

}  // namespace hv::video
