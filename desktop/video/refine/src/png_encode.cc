#include <png.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "desktop/video/refine/src/refine_tiles.h"

namespace hv::video {

namespace {

void append(png_structp png, png_bytep data, size_t len) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}

void no_flush(png_structp) {}

// libpng and zlib take about 270 KB for every picture and give it back at
// the end; handed to the C heap each time, those pages leave and return to
// the process for each 64-pixel piece. This thread keeps what one encoding
// freed for the next. Each block starts with its size.
class PngMemory {
 public:
  ~PngMemory() {
    for (Block* b : free_) std::free(b);
  }
  void* take(size_t size) {
    for (size_t i = 0; i < free_.size(); ++i) {
      if (free_[i]->size == size) {
        Block* b = free_[i];
        free_[i] = free_.back();
        free_.pop_back();
        return b + 1;
      }
    }
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (b == nullptr) return nullptr;
    b->size = size;
    return b + 1;
  }
  void give(void* p) {
    if (p == nullptr) return;
    Block* b = static_cast<Block*>(p) - 1;
    if (free_.size() < kKept) {
      free_.push_back(b);
    } else {
      std::free(b);
    }
  }

 private:
  struct alignas(std::max_align_t) Block {
    size_t size;
  };
  static constexpr size_t kKept = 32;
  std::vector<Block*> free_;
};

PngMemory& png_memory() {
  thread_local PngMemory memory;
  return memory;
}

png_voidp png_take(png_structp, png_alloc_size_t size) { return png_memory().take(size); }
void png_give(png_structp, png_voidp p) { png_memory().give(p); }

// libpng reports errors by longjmp; this frame holds no object with a
// destructor between setjmp and the calls that may jump.
bool encode_into(Bytes* out, ByteSpan rgb, uint32_t width, uint32_t height) {
  png_structp png =
      png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr, nullptr, png_take, png_give);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, append, no_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgb.data() + size_t{y} * width * 3));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Bytes refine_png_encode(ByteSpan rgb, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || rgb.size() != size_t{width} * height * 3) return {};
  Bytes out;
  out.reserve(rgb.size() / 4 + 64);
  if (!encode_into(&out, rgb, width, height)) return {};
  return out;
}

}  // namespace hv::video
