/*
 * Decodes the H.264 pictures of several sources and draws the fresh ones onto one I420 canvas for
 * the clip encoder. compose_frame keeps each source's latest picture as RGBA with its time; when
 * the encoder wants a frame, compose_i420 asks compose_layout for rectangles and draw_rect scales,
 * crops and converts each picture into its place. Rectangles are drawn in list order, so later
 * ones cover earlier ones. Positions and sizes are kept even because I420 shares one chroma sample
 * among 2 by 2 pixels.
 */
#include "desktop/recording/composer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "desktop/video/bt601_rows.h"

namespace hv::recording {
namespace {

// A source with no newly decoded picture for this long leaves the layout, so a stopped camera does
// not stay frozen on screen.
constexpr auto kFreshFor = std::chrono::seconds(3);

int32_t even_down(int64_t v) { return static_cast<int32_t>(v - (v & 1)); }

// Half away from zero, below 3 → 2, odd → one less, at most `cap`.
int32_t fit_length(double v, int32_t cap) {
  auto r = static_cast<int64_t>(std::round(v));
  if (r < 3) r = 2;
  r = even_down(r);
  return static_cast<int32_t>(std::min<int64_t>(r, cap));
}


void fill_black(video::I420Frame& f) {
  // Black in limited-range video: luma 16 and neutral chroma 128. Zeros would come out green.
  std::fill_n(f.planes.begin(), f.luma_len(), uint8_t{16});
  std::fill(f.planes.begin() + static_cast<ptrdiff_t>(f.luma_len()), f.planes.end(), uint8_t{128});
}

void draw_rect(const PictureSource& src, LayoutRect rect, bool fit, video::I420Frame& canvas,
               std::vector<int32_t>& columns) {
  const uint32_t pw = src.width, ph = src.height;
  const int32_t frame_w = static_cast<int32_t>(canvas.width), frame_h = static_cast<int32_t>(canvas.height);
  if (pw == 0 || ph == 0 || rect.width < 2 || rect.height < 2) return;
  // Multiplied in 64 bits so that large dimensions cannot wrap and slip past the size check.
  if (src.rgba.size() < uint64_t{pw} * ph * 4) return;
  const double pa = static_cast<double>(pw) / ph;
  const double ra = static_cast<double>(rect.width) / rect.height;
  double cw, ch, cx = 0, cy = 0;
  // Fitting shows the whole picture with bars. On 640x360, a 640x480 source becomes 480x360 at x =
  // 80, and a 1920x800 source becomes 640x266 at y = 46. It centres across the full canvas width,
  // so it suits only a rectangle that spans it.
  if (fit) {
    if (pa > ra) {
      const int32_t rh = fit_length(rect.width / pa, rect.height);
      rect.y = even_down(rect.y + (rect.height - rh) / 2);
      rect.height = rh;
    } else {
      const int32_t rw = fit_length(pa * rect.height, frame_w);
      rect.x = even_down(rect.x + (frame_w - rw) / 2);
      rect.width = rw;
    }
    cw = pw;
    // Otherwise the picture fills the rectangle and its overhang is cut equally on both sides. A
    // 1920x1080 source in a 640x180 rectangle uses 540 source rows, starting at row 270.
    ch = ph;
  } else if (pa > ra) {
    cw = ra * ph;
    ch = ph;
    cx = (pw - cw) / 2;
  } else {
    cw = pw;
    ch = pw / ra;
    cy = (ph - ch) / 2;
  }
  columns.resize(static_cast<size_t>(rect.width));
  for (int32_t j = 0; j < rect.width; ++j) {
    // Samples at pixel centres: 4 source columns drawn into 2 pick columns 1 and 3. The clamp
    // guards against rounding past the last column.
    const double s = std::floor((j + 0.5) * cw / rect.width + cx);
    columns[static_cast<size_t>(j)] = std::max(0, static_cast<int32_t>(std::min<double>(pw - 1, s)));
  }
  const int32_t cols = std::min(rect.width, frame_w - rect.x);
  if (cols <= 0) return;
  // One to one across (the picture drawn at its own width) reads the source
  // row in place; otherwise the row's sampled pixels are gathered first.
  bool in_place = true;
  for (int32_t j = 1; j < cols && in_place; ++j) {
    in_place = columns[static_cast<size_t>(j)] == columns[0] + j;
  }
  // Kept between calls so that scaling does not allocate for each picture.
  thread_local std::vector<uint32_t> gathered;
  gathered.resize(static_cast<size_t>(cols));
  const size_t cs = canvas.chroma_width();
  uint8_t* y_plane = canvas.y();
  uint8_t* u_plane = canvas.u();
  uint8_t* v_plane = canvas.v();
  const uint8_t* rgba = src.rgba.data();
  // Chroma takes the even canvas columns: the rectangle's first or second.
  const int32_t first_even = rect.x % 2 == 0 ? 0 : 1;
  // Rounds up so that a last even column is counted: 5 columns from an even x give 3 samples, from
  // an odd x 2.
  const auto chroma_samples = static_cast<size_t>(std::max(0, (cols - first_even + 1) / 2));
  for (int32_t r = 0; r < rect.height && rect.y + r < frame_h; ++r) {
    const double s = std::floor((r + 0.5) * ch / rect.height + cy);
    const auto sy = static_cast<size_t>(std::max(0.0, std::min<double>(ph - 1, s)));
    const uint8_t* row = rgba + sy * pw * 4;
    const uint8_t* pixels = row + static_cast<size_t>(columns[0]) * 4;
    if (!in_place) {
      for (int32_t j = 0; j < cols; ++j) {
        const size_t column = static_cast<size_t>(columns[static_cast<size_t>(j)]);
        std::memcpy(&gathered[static_cast<size_t>(j)], row + column * 4, 4);
      }
      pixels = reinterpret_cast<const uint8_t*>(gathered.data());
    }
    const int32_t fy = rect.y + r;
    uint8_t* y_out = y_plane + static_cast<size_t>(fy) * static_cast<size_t>(frame_w) + rect.x;
    video::bt601_luma_row(pixels, static_cast<size_t>(cols), video::PixelOrder::kRgba, y_out);
    // Chroma has half the rows, taken from the even canvas rows; odd rows write luma alone.
    if (fy % 2 != 0) continue;
    const size_t at = static_cast<size_t>(fy / 2) * cs + static_cast<size_t>((rect.x + first_even) / 2);
    video::bt601_chroma_left_row(pixels + 4 * first_even, chroma_samples, video::PixelOrder::kRgba, u_plane + at,
                                 v_plane + at);
  }
}

}  // namespace

Composer::Composer(uint32_t width, uint32_t height, bool stacked)
    : width_(width & ~1u), height_(height & ~1u), stacked_(stacked) {}

void Composer::compose_i420(video::I420Frame& canvas, bool, Clock::TimePoint now) {
  // The qualifier is needed because the member's own name hides the free function.
  recording::compose_i420(*this, canvas, now);
}

// Each source has its own decoder, since later access units build on earlier ones. Once the source
// limit is reached, new keys are ignored while known ones go on.
void compose_frame(Composer& c, SourceKey key, ByteSpan access_unit, Clock::TimePoint now) {
  auto it = c.sources.find(key);
  if (it == c.sources.end()) {
    if (c.sources.size() >= kMaxPictureSources) return;
    auto decoder = video::H264Decoder::make();
    if (!decoder) return;
    PictureSource source;
    source.decoder = std::move(*decoder);
    it = c.sources.emplace(key, std::move(source)).first;
  }
  PictureSource& s = it->second;
  auto decoded = video::h264_decode_rgba(*s.decoder, access_unit, s.rgba);
  // On an error, or when no picture came out, the old time stays, so a source that keeps failing
  // ages out of the layout.
  if (!decoded || !*decoded) return;
  s.width = s.decoder->width();
  s.height = s.decoder->height();
  s.time = now;
}

std::vector<LayoutRect> compose_layout(const Composer& c, Clock::TimePoint now) {
  std::optional<SourceKey> screen;
  std::vector<SourceKey> cameras;
  for (const auto& [key, s] : c.sources) {
    if (s.width == 0 || !s.time || now - *s.time >= kFreshFor) continue;
    if (key.kind == 0) {
      // With several fresh screens, the last one in map order wins.
      screen = key;
    } else {
      cameras.push_back(key);
    }
  }
  const auto W = static_cast<int32_t>(c.width()), H = static_cast<int32_t>(c.height());
  std::vector<LayoutRect> out;
  if (!c.stacked()) {
    if (!screen && cameras.empty()) return out;
    // The main picture is the screen or, without one, the first camera, which then gets no small
    // tile as well.
    SourceKey main;
    if (screen) {
      main = *screen;
    } else {
      main = cameras.front();
      cameras.erase(cameras.begin());
    }
    out.push_back({main, 0, 0, W, H});
    // Small tiles are a quarter of the width, 16:9, with a margin of 8, and run leftwards from the
    // bottom right corner. On 640x360 they are 160x90 at y = 262, with x = 472, 304 and 136.
    const int32_t ow = 2 * (W / 8);
    const int32_t oh = 2 * (9 * ow / 32);
    const int32_t y = std::max(0, even_down(H - (oh + 8)));
    for (size_t t = 1; t <= std::min<size_t>(cameras.size(), 3); ++t) {
      const int32_t x = std::max(0, even_down(W - static_cast<int32_t>(t) * (ow + 8)));
      out.push_back({cameras[t - 1], x, y, ow, oh});
    }
    return out;
  }
  const auto n = static_cast<int32_t>(std::min<size_t>(cameras.size(), 4));
  int32_t top = 0;
  if (screen) {
    const int32_t sh = n == 0 ? H : even_down(H / 2);
    out.push_back({*screen, 0, 0, W, sh});
    top = sh;
  }
  if (n == 0) return out;
  // Rounding down can leave a few black rows at the bottom: 320 rows for 3 cameras give 106 each
  // and leave 2.
  const int32_t th = even_down((H - top) / n);
  for (int32_t i = 0; i < n; ++i) out.push_back({cameras[static_cast<size_t>(i)], 0, top + i * th, W, th});
  return out;
}

void compose_i420(const Composer& c, video::I420Frame& canvas, Clock::TimePoint now) {
  // The canvas must be cleared each time, because bars, leftover rows and an empty layout are not
  // drawn over.
  fill_black(canvas);
  std::vector<int32_t> columns;
  for (const LayoutRect& rect : compose_layout(c, now)) {
    auto it = c.sources.find(rect.key);
    if (it == c.sources.end()) continue;
    // Only the main picture of the unstacked layout is shown whole; small tiles and stacked rows
    // are cropped to fill.
    const bool fit = rect.width == static_cast<int32_t>(c.width()) && !c.stacked();
    draw_rect(it->second, rect, fit, canvas, columns);
  }
}

// The encoder takes ownership of the new composer, and the caller gets a plain pointer that must
// not outlive the encoder. On failure the composer argument is left unchanged.
Result<std::unique_ptr<video::ClipEncoder>, std::string> composer_encoder_new(
    bool stacked, uint32_t width, uint32_t height, float fps, int32_t bitrate, Clock::Duration keyframe_interval,
    Clock::TimePoint start, Composer*& composer) {
  auto layers = std::make_unique<Composer>(width, height, stacked);
  Composer* raw = layers.get();
  auto encoder = video::openh264_encoder_new(stacked, width, height, fps, bitrate, keyframe_interval, start,
                                             std::move(layers));
  if (!encoder) return Unexpected(encoder.error());
  composer = raw;
  return std::move(*encoder);
}

}  // namespace hv::recording
