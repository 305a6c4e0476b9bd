// A music host for our plug-in's tests and for hv-plugin-host, on our own
// CLAP and VST3 declarations: it loads a bundle with dlopen, asks its
// factory for one instance, and drives it as a host would: set-up, blocks
// with transport and parameter changes, the main-thread timers, state and
// latency. One PluginHost is one instance; [main] for every call except
// process, which the caller may run on its own audio thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv::testing {

struct HostParam {
  uint32_t id = 0;
  std::string name;
  double min = 0;
  double max = 1;
  double def = 0;
  bool stepped = false;
  std::string unit;
};

struct HostTransport {
  bool present = true;  // false: the host gives no transport
  double tempo = 120;
  double ppq = 0;
  bool playing = false;
  bool loop = false;
  int32_t num = 4;
  int32_t den = 4;
};

class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual std::string kind() const = 0;  // "clap" or "vst3"
  virtual std::string name() = 0;
  virtual std::string vendor() = 0;
  virtual int inputChannels() = 0;
  virtual int outputChannels() = 0;
  virtual std::vector<HostParam> params() = 0;
  virtual double paramValue(uint32_t id) = 0;  // plain
  virtual std::string paramText(uint32_t id, double plain) = 0;
  // Queued; reaches the plug-in with the next block.
  virtual void setParam(uint32_t id, double plain) = 0;
  virtual bool activate(double rate, int maxFrames, bool offline = false) = 0;
  // One stereo block; `in` and `out` hold two channels of `frames` samples.
  virtual bool process(float* const* in, float* const* out, int frames, const HostTransport& transport) = 0;
  virtual std::vector<uint8_t> saveState() = 0;
  virtual bool loadState(const std::vector<uint8_t>& state) = 0;
  virtual uint32_t latency() = 0;
  // Runs the timers the plug-in registered (the host's idle call, every 20 ms).
  virtual void runTimers() = 0;
  // User changes the plug-in reported: "begin 4", "set 4 0.25", "end 4".
  virtual std::vector<std::string> takeEdits() = 0;
  // One request to a test flavour's private operations (what the editor
  // would do: "pair", "join SID", "engine", ...); none from a bundle without
  // them or for a request it does not read.
  virtual std::optional<std::string> testCall(const std::string& /*request*/) { return std::nullopt; }
};

// Loads `path` ("x.clap", or a ".vst3" bundle folder) and makes one
// instance; null with `error` set when any step fails. `seam` (lines of
// key=value) goes to a test flavour's "hv_plugin_test_setup" first.
std::unique_ptr<PluginHost> openClap(const std::string& path, std::string& error, const std::string& seam = "");
std::unique_ptr<PluginHost> openVst3(const std::string& bundle, std::string& error, const std::string& seam = "");
std::unique_ptr<PluginHost> openPlugin(const std::string& path, std::string& error, const std::string& seam = "");

}  // namespace hv::testing
