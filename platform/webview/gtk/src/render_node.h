#pragma once

namespace hv::platform::gtk {

// Whether this process may open a graphics chip's render node. Without one,
// GL is the software rasteriser, and WebKit's accelerated compositing only
// costs time: seconds before the first picture on a loaded machine.
bool gpu_render_node_usable();

}  // namespace hv::platform::gtk
