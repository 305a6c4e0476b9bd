// Conversion from cairo's premultiplied native-endian ARGB rows to an Image.
#pragma once

#include <cstdint>

#include "platform/plugin_gui/image.h"

namespace hv::gui {

Image image_from_argb(const uint8_t* data, int width, int height, int stride);

}  // namespace hv::gui
