/*
 * Checks audio_device_event_text, which looks at one snapshot of the audio devices and returns the
 * first reason that applies, or nothing. Each row starts from a healthy snapshot and changes a few
 * fields, so the table documents both the rules and their order.
 */
#include "desktop/service/calls/audio_device_event.h"

#include <gtest/gtest.h>

namespace hv::service {
namespace {

TEST(AudioDeviceEventTest, FirstReasonThatApplies) {
  // Nothing is chosen, the open devices match the system defaults and both callbacks ran 20 ms
  // ago. The fields are set by position, so a change to the struct's order must be repeated here.
  const AudioDeviceCheck calm{"", "Speakers", "", "Mic", "Speakers", "Mic", 20, 20, false, false, false};
  // Edits a copy, so changes in one row do not leak into the next.
  auto with = [&](auto change) {
    AudioDeviceCheck c = calm;
    change(c);
    return c;
  };
  // A null want means no event. Silence counts from exactly 3000 ms: 2999 gives nothing. Rows with
  // two causes fix the order: an error beats silence, and output beats microphone. Choosing an
  // output switches off the default-speaker rule but leaves the microphone rules working.
  const struct { const char* name; AudioDeviceCheck check; const char* want; } kCases[] = {
      {"all well", calm, nullptr},
      {"no callbacks yet", with([](auto& c) { c.since_output_ms.reset(), c.since_input_ms.reset(); }), nullptr},
      {"error beats the rest", with([](auto& c) { c.device_error = true, c.since_output_ms = 9000; }), "audio device disconnected"},
      {"output 3 s quiet", with([](auto& c) { c.since_output_ms = 3000, c.since_input_ms = 5000; }), "speakers stopped"},
      {"output 2999 ms quiet", with([](auto& c) { c.since_output_ms = 2999; }), nullptr},
      {"input quiet", with([](auto& c) { c.since_input_ms = 3000; }), "microphone stopped"},
      {"chosen output back",
       with([](auto& c) { c.wanted_output = "Headset", c.output_back = true, c.wanted_mic = "USB", c.mic_back = true; }),
       "chosen speakers are back"},
      {"chosen mic back", with([](auto& c) { c.wanted_mic = "USB", c.mic_back = true; }), "chosen microphone is back"},
      {"chosen output is the open one", with([](auto& c) { c.wanted_output = "Speakers", c.output_back = true; }),
       nullptr},
      {"nothing chosen: present flag ignored", with([](auto& c) { c.mic_back = true; }), nullptr},
      {"output chosen: mic rules still apply",
       with([](auto& c) { c.wanted_output = "Speakers", c.default_output = "Headset", c.default_mic = "Cam Mic"; }),
       "system microphone changed"},
      {"default output moved", with([](auto& c) { c.default_output = "Headset"; }), "system speakers changed"},
      {"default output unnamed", with([](auto& c) { c.default_output = ""; }), nullptr},
      {"output chosen: default ignored",
       with([](auto& c) { c.wanted_output = "Speakers", c.default_output = "Headset"; }), nullptr},
      {"default mic moved", with([](auto& c) { c.default_mic = "Headset Mic"; }), "system microphone changed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = audio_device_event_text(c.check);
    // Handled apart because a null want cannot be compared as a string; the unexpected text is
    // printed if there is one.
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << *got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

}  // namespace
}  // namespace hv::service
