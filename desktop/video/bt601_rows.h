// Rows of 8-bit pixels to BT.601 limited-range Y, Cb and Cr, in the integer
// arithmetic the encoders' pictures use: per pixel
//   Y  = ((66 R + 129 G + 25 B + 128) >> 8) + 16
//   Cb = ((-38 R - 74 G + 112 B + 128) >> 8) + 128
//   Cr = ((112 R - 94 G - 18 B + 128) >> 8) + 128
// Vectorised where the machine allows, with the same bytes as the formulas.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hv::video {

// Where red and blue sit in a 4-byte pixel (the fourth byte is ignored).
enum class PixelOrder { kBgra, kRgba };

// Y of n pixels.
void bt601_luma_row(const uint8_t* pixels, size_t n, PixelOrder order, uint8_t* y);

// Cb and Cr of pixels 0, 2, ..., 2 (n - 1): the left pixel of each pair.
void bt601_chroma_left_row(const uint8_t* pixels, size_t n, PixelOrder order, uint8_t* cb, uint8_t* cr);

// Two rows of 2 n pixels: the Y of both, and Cb and Cr of their n 2 x 2
// blocks, each the floored mean of the block's four per-pixel values.
void bt601_row_pair(const uint8_t* top, const uint8_t* bottom, size_t n, PixelOrder order, uint8_t* y_top,
                    uint8_t* y_bottom, uint8_t* cb, uint8_t* cr);

// Whether the AVX2 kernels run: the processor has AVX2 and tests allow them.
bool bt601_avx2_enabled();

// For tests: false keeps to the 128-bit kernels even where AVX2 is there.
void bt601_allow_avx2(bool allowed);

// Whether the kernels were compiled with optimisation: without it the AVX2
// ones are not faster than the 128-bit ones (for the speed tests).
bool bt601_optimised();

}  // namespace hv::video
