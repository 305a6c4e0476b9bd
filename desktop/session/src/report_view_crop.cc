// The status report's crop of the shared picture, from the screen and video
// subsystem's choice of the crop rectangle.
#include "desktop/session/src/report_figures.h"
#include "desktop/video/view_crop_region.h"

namespace hv::session {

std::optional<Crop> report_view_crop_region(uint64_t w, uint64_t h, const std::vector<std::optional<ViewArea>>& views,
                                            const std::optional<Crop>& current) {
  std::vector<video::ViewNeed> needs;
  needs.reserve(views.size());
  for (const std::optional<ViewArea>& v : views) {
    needs.push_back(v ? video::ViewNeed{true, v->x, v->y, v->w, v->h} : video::ViewNeed{});
  }
  return video::view_crop_region(w, h, needs, current);
}

}  // namespace hv::session
