/*
 * Low-pass filters a stream of float samples and keeps one in three as 16-bit integers. The
 * constructor builds the taps and mic_decimator applies them; the last samples and the phase stay
 * in the caller's state, so a stream may be cut into calls at any point.
 */
#include "desktop/translate/rules/mic_decimator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hv::translate {

MicDecimator::MicDecimator() {
  double sum = 0;
  std::array<double, kTaps> h{};
  for (int i = 0; i < kTaps; ++i) {
    const int a = i - 15;
    // At the centre the quotient would be 0/0, so its limit, 0.3, stands in.
    const double s = a == 0 ? 0.3 : std::sin(0.3 * std::numbers::pi * a) / (std::numbers::pi * a);
    const double w = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / 30);
    h[size_t(i)] = w * s;
    sum += h[size_t(i)];
  }
  // Dividing by the sum makes a constant input come out at its own level.
  for (int i = 0; i < kTaps; ++i) taps[size_t(i)] = float(h[size_t(i)] / sum);
}

void mic_decimator(MicDecimator& st, std::span<const float> in, std::vector<int16_t>& out) {
  for (float x : in) {
    std::copy(st.history.begin() + 1, st.history.end(), st.history.begin());
    st.history.back() = x;
    st.phase = (st.phase + 1) % 3;
    if (st.phase != 0) continue;
    float y = 0;
    for (int i = 0; i < MicDecimator::kTaps; ++i) y += st.history[size_t(i)] * st.taps[size_t(i)];
    y = std::clamp(y, -1.0f, 1.0f) * 32767.0f;
    out.push_back(int16_t(std::clamp(y, -32768.0f, 32767.0f)));
  }
}

}  // namespace hv::translate
