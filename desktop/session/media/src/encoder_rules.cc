/*
 * Turns measurements and plan values into the encoder thread's choices for each picture.
 * software_speed_note keeps a running average and derives fps_cap from it, pacing_rate folds that
 * cap into the planned rate, and picture_due spaces pictures by the result. planned_size picks the
 * source rectangle and target size, and encoder_bitrate makes room for parity within the planned
 * rate. Only software_speed_note changes its argument.
 */
#include "desktop/session/media/src/encoder_rules.h"

#include <algorithm>
#include <cmath>

namespace hv::session {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kDarkStep = 16;
constexpr uint8_t kDarkLevel = 8;
constexpr uint64_t kQuickInputWindowUs = 150'000;
// One nanosecond short of 16 ms, so the strict comparison in picture_due lets a picture through at
// exactly 16 ms.
constexpr auto kQuickInterval = std::chrono::nanoseconds(15'999'999);
constexpr uint64_t kMinEncodedSide = 16;
constexpr uint64_t kMinCropSide = 64;
constexpr double kMaxBoostedRate = 40'000'000;

// Refinement off, then on.
constexpr uint32_t kQpCeilings[5][2] = {{36, 40}, {31, 40}, {31, 40}, {30, 36}, {38, 42}};

}  // namespace

bool frame_is_dark(ByteSpan pixels, uint64_t width, uint64_t height, uint64_t stride) {
  if (width == 0 || height == 0) return false;
  uint64_t samples = 0, bright = 0;
  for (uint64_t y = 0; y < height; y += kDarkStep) {
    for (uint64_t x = 0; x < width; x += kDarkStep) {
      // Checked by division first, so the offset cannot wrap round to a small value that would
      // pass the size test below.
      if (stride != 0 && y > (UINT64_MAX - x * 4 - 3) / stride) break;
      const uint64_t at = y * stride + x * 4;
      if (at + 3 > pixels.size()) break;  // blue, green and red must lie inside
      ++samples;
      if (pixels[at] > kDarkLevel || pixels[at + 1] > kDarkLevel || pixels[at + 2] > kDarkLevel) ++bright;
    }
  }
  // A 1920x1080 frame gives 120 x 68 = 8160 samples: 81 bright ones still count as dark, 82 do
  // not.
  return samples > 0 && bright * 100 <= samples;
}

std::chrono::milliseconds encoder_wait_timeout(bool fresh, bool idle, bool refine_was_on) {
  if (fresh) return 4ms;
  if (idle && !refine_was_on) return 200ms;
  return 15ms;
}

int32_t qp_ceiling(uint8_t preset, bool refine_on, std::optional<int32_t> refine_qp) {
  if (refine_on && refine_qp) return *refine_qp;
  return kQpCeilings[std::min<uint8_t>(preset, 4)][refine_on ? 1 : 0];
}

float pacing_rate(float planned_fps, float fps_cap) {
  if (std::isnan(planned_fps) || std::isnan(fps_cap)) return planned_fps;
  return std::min(planned_fps, fps_cap);
}

bool picture_due(bool key_wanted, Clock::Duration since_last_encode, float rate, uint64_t last_remote_input_us,
                 uint64_t capture_us) {
  if (key_wanted) return true;
  if (last_remote_input_us != 0 && last_remote_input_us <= capture_us &&
      capture_us - last_remote_input_us < kQuickInputWindowUs && since_last_encode > kQuickInterval) {
    return true;
  }
  const double r = std::isnan(rate) ? 1.0 : std::max(static_cast<double>(rate), 1.0);
  return std::chrono::duration<double>(since_last_encode).count() >= 1.0 / r;
}

PlannedSize planned_size(uint64_t width, uint64_t height, uint64_t width_limit, uint64_t divisor,
                         const std::optional<CropRect>& crop, bool recorder_tap) {
  const uint64_t div = std::max<uint64_t>(divisor, 1);
  const uint64_t w = std::max<uint64_t>(width, 1);
  const uint64_t target = (width_limit != 0 && width_limit < width) ? width_limit : width;
  if (crop && !recorder_tap && crop->w >= kMinCropSide && crop->h >= kMinCropSide &&
      uint64_t{crop->x} + crop->w <= width && uint64_t{crop->y} + crop->h <= height &&
      (crop->w < width || crop->h < height)) {
    // Multiplying before dividing keeps the fraction of the scale: a crop 960 wide from a 1920
    // frame limited to 1280 becomes 960 * 1280 / 1920 = 640.
    return {std::max(kMinEncodedSide, uint64_t{crop->w} * target / w / div),
            std::max(kMinEncodedSide, target * crop->h / w / div), crop};
  }
  return {target / div, target * height / w / div, std::nullopt};
}

uint32_t encoder_bitrate(uint32_t bitrate, bool fec_on, const ParityFigures& parity, bool boost) {
  double rate = bitrate;
  if (fec_on) {
    // Before any figures exist, a loss of 0.2 plans r = 0.5, so 3,000,000 bit/s leaves 2,000,000
    // for the picture data.
    const double r = parity.fec_pictures > 0
                         ? std::clamp(parity.parity_ratio, 0.0, 1.0)
                         : std::clamp(std::clamp(parity.loss, 0.0, 1.0) * 2 + 0.1, 0.1, 0.5);
    rate = std::trunc(rate / (1 + (std::isnan(r) ? 0.0 : r)));
  }
  if (boost) rate = std::min(rate * 4, kMaxBoostedRate);
  return static_cast<uint32_t>(rate);
}

uint64_t send_scale(uint64_t captured_width, uint64_t encoded_width) {
  const double scale = std::round(static_cast<double>(captured_width) / static_cast<double>(std::max<uint64_t>(encoded_width, 1)));
  return std::max<uint64_t>(1, static_cast<uint64_t>(scale));
}

bool software_speed_note(SoftwareSpeed& speed, double ms) {
  speed.ema_ms = speed.count == 0 ? ms : 0.05 * ms + 0.95 * speed.ema_ms;
  ++speed.count;
  // An average of 20 ms gives a cap of 27.5 pictures a second. The floor of 8 is reached at 550 /
  // 8 = 68.75 ms, the same average that makes an upgrade due below.
  if (speed.count >= 30) speed.fps_cap = static_cast<float>(std::max(8.0, 550.0 / std::max(speed.ema_ms, 0.1)));
  return speed.count >= 60 && speed.ema_ms > 68.75;
}

}  // namespace hv::session
