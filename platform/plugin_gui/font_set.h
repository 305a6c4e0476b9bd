// The fonts of one editor: TrueType or OpenType faces loaded from bytes in
// memory under a text id, on the editor's own FreeType library, shaped by
// HarfBuzz. Outlines and metrics are unhinted, so a text's width grows
// exactly with its size and every machine draws the same pixels; no system
// font and no fontconfig are ever consulted.
//
// A text is shaped once per face: its glyphs stay in a bounded cache (emptied
// whole when it fills), since an editor draws the same texts every frame.
//
// Threads: [main] (the host's editor thread); one FontSet per editor. The
// set copies the bytes it is given; faces handed to cairo keep themselves and
// the library alive until cairo lets them go.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

typedef struct _cairo_font_face cairo_font_face_t;
typedef struct hb_buffer_t hb_buffer_t;

namespace hv::gui {

enum class FontError { kBadFont, kDuplicateId, kUnknownFont };

// One shaped glyph: its index in the face and its pen position, in units of
// the drawn size (multiply by the size for layout units).
struct ShapedGlyph {
  uint32_t index = 0;
  float x = 0;
  float y = 0;
};

// Vertical metrics in units of the drawn size; descender below zero.
struct FontMetrics {
  float ascender = 0;
  float descender = 0;
};

class FontSet {
 public:
  FontSet();
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  // Loads face 0 of `bytes` under `id`. Fails with kBadFont when FreeType
  // cannot read it and kDuplicateId when the id is taken; the set is then
  // unchanged.
  [[nodiscard]] Status<FontError> load(std::string_view id, std::span<const uint8_t> bytes);
  bool has(std::string_view id) const;

  // Shapes `text` (UTF-8; invalid bytes shape as replacement glyphs) and
  // returns the advance width in units of the drawn size; 0 for an unknown id.
  float advance(std::string_view id, std::string_view text) const;
  // The same, with each glyph's position; `glyphs` is replaced.
  float shape(std::string_view id, std::string_view text, std::vector<ShapedGlyph>& glyphs) const;
  FontMetrics metrics(std::string_view id) const;
  // The face for cairo; null for an unknown id. Owned by the set (and by
  // cairo while it uses it).
  cairo_font_face_t* cairo_face(std::string_view id) const;

 public:
  struct Library;  // defined in the source file

 private:
  struct Face;
  const Face* find(std::string_view id) const;

  struct Run;
  // The text's shaped run, from the cache or shaped now into buffer_ (kept
  // between calls). The reference holds until the next call.
  const Run& shaped(const Face& face, std::string_view text) const;

  std::shared_ptr<Library> library_;
  std::vector<std::unique_ptr<Face>> faces_;
  hb_buffer_t* buffer_;
  mutable size_t cached_runs_ = 0;
  mutable size_t cached_bytes_ = 0;
};

}  // namespace hv::gui
