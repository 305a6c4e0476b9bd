/*
 * Meters refinement data with a byte bucket that refills from a share of the video bit rate. Each
 * call refills first and only then tests for remote input and backlog, so time spent held back
 * still earns bytes. The amount returned is not deducted here.
 */
#include "desktop/session/media/refine_pacing.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace hv::session {
namespace {

using namespace std::chrono_literals;

constexpr double kMaxRateBps = 4'000'000;
constexpr double kMinBucketLimit = 6000;
constexpr double kMinSend = 2000;
constexpr uint64_t kInputQuietUs = 400'000;
constexpr uint64_t kMaxVideoBacklog = 24'576;
constexpr uint64_t kMaxRefineBacklog = 16'384;

}  // namespace

std::optional<uint64_t> refine_budget(RefineBucket& bucket, const RefinePacingInputs& in) {
  const double share = in.now - in.last_encode <= 300ms ? 0.25 : 0.6;
  const double rate = std::min(in.bitrate_bps * share, kMaxRateBps) * 0.125;  // bytes per second
  // The bucket holds 50 ms of the rate, but at least 6000 bytes: 2 Mbit/s at a share of 0.25 is
  // 62,500 bytes a second, so the minimum applies.
  const double limit = std::max(0.05 * rate, kMinBucketLimit);
  const double seconds = std::max(0.0, std::chrono::duration<double>(in.now - bucket.filled_at).count());
  bucket.bytes = std::min(bucket.bytes + rate * seconds, limit);
  bucket.filled_at = in.now;
  if (bucket.bytes < kMinSend) return std::nullopt;
  if (in.last_remote_input_us != 0 && in.now_us - in.last_remote_input_us < kInputQuietUs &&
      in.now_us >= in.last_remote_input_us) {
    return std::nullopt;
  }
  if (in.video_backlog_bytes > kMaxVideoBacklog || in.refine_backlog_bytes > kMaxRefineBacklog) return std::nullopt;
  return static_cast<uint64_t>(std::floor(bucket.bytes));
}

}  // namespace hv::session
