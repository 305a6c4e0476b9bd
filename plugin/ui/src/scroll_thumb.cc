// The thumb of a scrolled page: a thin bar at the right edge whose length
// and place show the visible part of the page.
#include <algorithm>

#include "plugin/ui/root_view.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {

void drawScrollThumb(Canvas& g, float viewTop, float view, float content, float offset) {
  // A page one pixel taller than its view is not worth a thumb.
  if (content <= view + 1) return;
  const float length = view * view / content;
  const float top = viewTop + (view - length) * offset / std::max(content - view, 1.0f);
  g.fill_rounded_rect({554, top + 2, 557, top + length - 2}, 1.5f, palette::kWhite(60));
}

}  // namespace hv::plugin::hui
