/*
 * Checks the lookup of audio devices by name, the Bluetooth name test and the resampler that keeps
 * both end values. The device tests fill a null host through add() and compare what opening,
 * finding and listing say about the same devices. The log sink is global, so the test that
 * replaces it also puts it back.
 */
#include "desktop/audio/audio_devices.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "desktop/audio/src/linear_resample.h"
#include "platform/audio/null_audio_host.h"

namespace hv::audio {
namespace {
using platform::NullAudioHost;
using platform::NullDeviceSpec;

// The test keeps its own shared pointer to the sink, so the lines can still be read after the sink
// is uninstalled.
class LogCapture final : public LogSink {
 public:
  void write(const LogRecord& r) override { lines.emplace_back(r.message); }
  std::vector<std::string> lines;
};


// The lookups below count on the first input added being the default input. With `readable` false
// the device exists but its name can't be read.
void add(NullAudioHost& host, std::string name, AudioDirection dir, bool readable = true) {
  NullDeviceSpec s = platform::null_device(std::move(name), dir);
  s.name_readable = readable;
  host.add_device(std::move(s));
}

TEST(BluetoothNameTest, MatchesTheWordListIgnoringCase) {
  const struct { const char* name; bool want; } kCases[] = {
      {"", false},
      {"Speakers (Realtek High Definition Audio)", false},
      {"Headset Earphone (Jabra Evolve 65)", true},
      {"AirPods Pro", true},
      {"Galaxy Buds2", true},
      {"WH-1000XM4 Hands-Free AG Audio", true},
      {"Bose QC35 II", true},
      {"JBL Flip 5", true},
      {"Soundcore Life Q30", true},
      {"BLUETOOTH speaker", true},
      {"Beats Studio", true},
      {"Focusrite USB", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bluetooth_name_check(c.name), c.want);
  }
}

// An empty name asks for the default and is not a miss; an unknown name gets the same device but
// sets `missing`, so a caller can tell the two apart.
TEST(AudioDevicesTest, FindsByExactNameAndFallsBackToTheDefault) {
  NullAudioHost host;
  add(host, "Built-in Mic", AudioDirection::kInput);
  add(host, "USB Mic", AudioDirection::kInput);
  add(host, "Speakers", AudioDirection::kOutput);
  auto log = std::make_shared<LogCapture>();
  log_set_sink(log);
  const struct {
    const char* name;
    const char* want;
    bool missing;
  } kCases[] = {
      {"", "Built-in Mic", false},
      {"USB Mic", "USB Mic", false},
      {"usb mic", "Built-in Mic", true},   // byte for byte
      {"USB Mic ", "Built-in Mic", true},
      {"Speakers", "Built-in Mic", true},  // an output is no input
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto opened = device_open_by_name(host, c.name, AudioDirection::kInput);
    ASSERT_TRUE(opened.device);
    EXPECT_EQ(opened.device->name(), c.want);
    EXPECT_EQ(opened.missing, c.missing);
    EXPECT_EQ(audio_device_find(host, c.name, AudioDirection::kInput)->name(), c.want);
  }
  log_set_sink(nullptr);
  // Three of the five names miss, and each is looked up by both functions. Three lines therefore
  // show that device_open_by_name logs a miss and audio_device_find does not.
  ASSERT_EQ(log->lines.size(), 3u);
  EXPECT_EQ(log->lines[0], "input device 'usb mic' not found; using the system default");
}

TEST(AudioDevicesTest, NoDefaultGivesNothingButKeepsTheMissingFlag) {
  NullAudioHost host;
  add(host, "Speakers", AudioDirection::kOutput);
  // An empty name clears the default, so there is nothing to fall back to.
  host.set_default(AudioDirection::kOutput, "");
  EXPECT_EQ(audio_device_find(host, "", AudioDirection::kOutput), nullptr);
  auto opened = device_open_by_name(host, "Gone", AudioDirection::kOutput);
  EXPECT_EQ(opened.device, nullptr);
  EXPECT_TRUE(opened.missing);
  EXPECT_TRUE(audio_device_find(host, "Speakers", AudioDirection::kOutput));
}

TEST(AudioDevicesTest, NamesSkipUnreadableDevicesAndFailedEnumerations) {
  NullAudioHost host;
  add(host, "Mic", AudioDirection::kInput);
  add(host, "???", AudioDirection::kInput, false);
  add(host, "Out", AudioDirection::kOutput);
  auto names = audio_device_names(host);
  EXPECT_EQ(names.inputs, std::vector<std::string>{"Mic"});
  EXPECT_EQ(names.outputs, std::vector<std::string>{"Out"});
  EXPECT_TRUE(audio_device_present(host, AudioDirection::kOutput, "Out"));
  EXPECT_FALSE(audio_device_present(host, AudioDirection::kInput, "Out"));
  EXPECT_FALSE(audio_device_present(host, AudioDirection::kInput, "???"));  // unreadable never matches
  // A failed enumeration reads as no devices: the lists are empty and a device found a moment ago
  // counts as absent.
  host.set_enumeration_fails(true);
  EXPECT_TRUE(audio_device_names(host).inputs.empty());
  EXPECT_FALSE(audio_device_present(host, AudioDirection::kOutput, "Out"));
}

// Output i reads the source at i * (n - 1) / (count - 1). For five values to three, i = 1 reads
// position 4 / 2 = 2; for two to three it reads 0.5, midway between the values.
TEST(LinearResampleTest, KeepsTheEndsAndInterpolates) {
  const struct {
    const char* name;
    std::vector<float> in;
    size_t count;
    std::vector<float> want;
  } kCases[] = {
      {"two to three", {0, 1}, 3, {0, 0.5f, 1}},
      {"single value repeats", {0.25f}, 4, {0.25f, 0.25f, 0.25f, 0.25f}},
      {"down by half", {0, 1, 2, 3, 4}, 3, {0, 2, 4}},
      {"one output", {3, 4}, 1, {3}},
      {"empty source gives silence", {}, 3, {0, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The 9.0 fill shows up any output left unwritten, which matters for the empty source that
    // must yield zeros.
    std::vector<float> out(c.count, 9.0f);
    linear_resample_ends(c.in, out);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace hv::audio
