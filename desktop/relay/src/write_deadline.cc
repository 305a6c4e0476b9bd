#include "desktop/relay/src/write_deadline.h"

namespace hv::relay {

std::optional<Clock::TimePoint> WriteDeadline::begin(Clock::TimePoint now) {
  started_ = now;
  if (armed_) return std::nullopt;
  armed_ = true;
  return now + limit_;
}

WriteDeadline::Expiry WriteDeadline::expired(Clock::TimePoint now) {
  armed_ = false;
  if (!started_) return {};
  if (now - *started_ >= limit_) return {true, std::nullopt};
  armed_ = true;
  return {false, *started_ + limit_};
}

}  // namespace hv::relay
