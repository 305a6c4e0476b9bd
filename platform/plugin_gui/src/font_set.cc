/*
 * Loads fonts from memory for FreeType, cairo and HarfBuzz, and shapes text into glyph positions
 * at size 1, which callers multiply by their size. shape() and advance() share a cache of runs
 * kept in each face, with its totals counted over the whole set. Const methods change that cache
 * and buffer_, so threads sharing a set need a lock. Font bytes and the library are reference
 * counted, because cairo may hold a face longer than the set lives.
 */
#include "platform/plugin_gui/font_set.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>

#include <cstdlib>
#include <functional>
#include <unordered_map>

namespace hv::gui {
namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

void release_bytes(void* data) { delete static_cast<Bytes*>(data); }

// cairo tells user data apart by the address of the key, not by its contents.
const cairo_user_data_key_t kOwnerKey{};

// Bounds of the shaped-run cache over all faces: a few frames of distinct texts.
constexpr size_t kMaxCachedRuns = 4096;
// 4 MiB. Both bounds are tested before a run is added, so the last one may overshoot.
constexpr size_t kMaxCachedBytes = size_t{4} << 20;

// Looks texts up by string_view, without making a key string.
struct TextHash {
  using is_transparent = void;
  // A std::string key converts to a view here, so stored keys and looked-up views hash alike.
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace

struct FontSet::Library {
  Library() {
    if (FT_Init_FreeType(&lib) != 0) std::abort();  // only fails without memory
  }
  ~Library() { FT_Done_FreeType(lib); }
  FT_Library lib = nullptr;
};

namespace {

// What a cairo face keeps alive, since cairo's caches may hold it after the
// set is gone: its FreeType face, the library that made it and the bytes
// FreeType reads from.
struct CairoFaceOwner {
  FT_Face face;
  std::shared_ptr<FontSet::Library> library;
  Bytes bytes;
};

void release_cairo_face(void* data) {
  auto* owner = static_cast<CairoFaceOwner*>(data);
  // FreeType needs the library alive to release a face, so the face goes before the owner's
  // reference to it.
  FT_Done_Face(owner->face);
  delete owner;  // then the library, when this was its last face
}

}  // namespace

struct FontSet::Run {
  std::vector<ShapedGlyph> glyphs;
  float width = 0;  // in units of the drawn size
};

struct FontSet::Face {
  std::string id;
  mutable std::unordered_map<std::string, Run, TextHash, std::equal_to<>> runs;
  cairo_font_face_t* cairo = nullptr;
  hb_font_t* hb = nullptr;
  float per_unit = 0;  // 1 / units per em
  FontMetrics metrics;
  // Both calls accept null, so a face given up halfway through load() can be destroyed. The
  // FreeType face is left to release_cairo_face(), which runs when cairo lets go of its font face.
  ~Face() {
    hb_font_destroy(hb);
    cairo_font_face_destroy(cairo);
  }
};

FontSet::FontSet() : library_(std::make_shared<Library>()), buffer_(hb_buffer_create()) {}
FontSet::~FontSet() { hb_buffer_destroy(buffer_); }

Status<FontError> FontSet::load(std::string_view id, std::span<const uint8_t> data) {
  if (has(id)) return FontError::kDuplicateId;
  // FreeType and HarfBuzz read from this copy for as long as they live, so the caller's span may
  // go after the call.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
  FT_Face ft = nullptr;
  if (bytes->empty() ||
      FT_New_Memory_Face(library_->lib, bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &ft) != 0) {
    return FontError::kBadFont;
  }
  // Fonts with bitmaps only are refused; the zero test also protects the division below.
  if (!FT_IS_SCALABLE(ft) || ft->units_per_EM == 0) {
    FT_Done_Face(ft);
    return FontError::kBadFont;
  }
  auto face = std::make_unique<Face>();
  face->id = std::string(id);
  face->per_unit = 1.0f / static_cast<float>(ft->units_per_EM);
  face->metrics = {static_cast<float>(ft->ascender) * face->per_unit,
                   static_cast<float>(ft->descender) * face->per_unit};

  face->cairo = cairo_ft_font_face_create_for_ft_face(ft, FT_LOAD_NO_HINTING | FT_LOAD_NO_AUTOHINT);
  auto* owner = new CairoFaceOwner{ft, library_, bytes};
  // On success cairo owns the FreeType face through the owner, and it must not be freed by hand.
  // On failure it is released here, and the pointer is nulled so that ~Face() does not destroy it
  // twice.
  if (cairo_font_face_set_user_data(face->cairo, &kOwnerKey, owner, release_cairo_face) !=
      CAIRO_STATUS_SUCCESS) {
    release_cairo_face(owner);
    cairo_font_face_destroy(face->cairo);
    face->cairo = nullptr;
    return FontError::kBadFont;
  }

  // The blob gets its own shared reference to the bytes, which release_bytes() deletes.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes->data()),
                                   static_cast<unsigned>(bytes->size()), HB_MEMORY_MODE_READONLY,
                                   new Bytes(bytes), release_bytes);
  hb_face_t* hb_face = hb_face_create(blob, 0);
  // The face took its own reference to the blob, so this drops only the local one. The same holds
  // for hb_face below.
  hb_blob_destroy(blob);
  face->hb = hb_font_create(hb_face);
  hb_face_destroy(hb_face);
  // Positions in font units, unhinted: sizes scale them linearly.
  hb_font_set_scale(face->hb, static_cast<int>(ft->units_per_EM), static_cast<int>(ft->units_per_EM));
  faces_.push_back(std::move(face));
  return {};
}

const FontSet::Face* FontSet::find(std::string_view id) const {
  for (const auto& f : faces_) {
    if (f->id == id) return f.get();
  }
  return nullptr;
}

bool FontSet::has(std::string_view id) const { return find(id) != nullptr; }

// The result refers into the cache and is good only until a later call empties it, so callers copy
// what they need at once.
const FontSet::Run& FontSet::shaped(const Face& face, std::string_view text) const {
  if (const auto it = face.runs.find(text); it != face.runs.end()) return it->second;
  if (cached_runs_ >= kMaxCachedRuns || cached_bytes_ >= kMaxCachedBytes) {
    // The counters cover all faces, so all are emptied together.
    for (const auto& f : faces_) f->runs.clear();
    cached_runs_ = 0;
    cached_bytes_ = 0;
  }
  hb_buffer_clear_contents(buffer_);
  hb_buffer_add_utf8(buffer_, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(buffer_);
  hb_shape(face.hb, buffer_, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer_, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_, &n);
  Run run;
  run.glyphs.reserve(n);
  // Offsets shift a single glyph, while advances move the pen for those after it. With 1000 units
  // per em and advances of 600 and 500, the second glyph starts at 0.6 and the width is 1.1. y is
  // negated because fonts count upwards and the canvas downwards.
  int32_t pen_x = 0, pen_y = 0;
  int64_t width = 0;
  for (unsigned i = 0; i < n; ++i) {
    run.glyphs.push_back({info[i].codepoint, static_cast<float>(pen_x + pos[i].x_offset) * face.per_unit,
                          -static_cast<float>(pen_y + pos[i].y_offset) * face.per_unit});
    pen_x += pos[i].x_advance;
    pen_y += pos[i].y_advance;
    width += pos[i].x_advance;
  }
  run.width = static_cast<float>(width) * face.per_unit;
  ++cached_runs_;
  cached_bytes_ += text.size() + n * sizeof(ShapedGlyph);
  return face.runs.emplace(std::string(text), std::move(run)).first->second;
}

// An unknown font or empty text gives no glyphs and a width of 0.
float FontSet::shape(std::string_view id, std::string_view text, std::vector<ShapedGlyph>& glyphs) const {
  glyphs.clear();
  const Face* face = find(id);
  if (face == nullptr || text.empty()) return 0;
  const Run& run = shaped(*face, text);
  glyphs.assign(run.glyphs.begin(), run.glyphs.end());
  return run.width;
}

float FontSet::advance(std::string_view id, std::string_view text) const {
  const Face* face = find(id);
  if (face == nullptr || text.empty()) return 0;
  return shaped(*face, text).width;
}

FontMetrics FontSet::metrics(std::string_view id) const {
  const Face* face = find(id);
  return face != nullptr ? face->metrics : FontMetrics{};
}

// The pointer is borrowed: no reference is added for the caller.
cairo_font_face_t* FontSet::cairo_face(std::string_view id) const {
  const Face* face = find(id);
  return face != nullptr ? face->cairo : nullptr;
}

}  // namespace hv::gui
