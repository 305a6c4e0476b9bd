// A music host for our plug-in's tests and for hv-plugin-host, on our own
// CLAP and VST3 declarations: it loads a bundle with dlopen, asks its
// factory for one instance, and drives it as a host would: set-up, blocks
// with transport and parameter changes, the main-thread timers, state and
// latency, and the editor embedded in an X11 window of the host's (timers,
// descriptor watches, sizes, the plug-in's resize requests). One PluginHost
// is one instance; [main] for every call except process, which the caller
// may run on its own audio thread.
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

// What the host offers the plug-in.
struct HostOptions {
  bool timers = true;       // CLAP timer-support, VST3 IRunLoop timers
  bool descriptors = true;  // CLAP posix-fd-support, VST3 IRunLoop event handlers
  // VST3: the run loop only on an editor's frame, not on the host's context
  // or component handler, as some hosts offer it.
  bool frameOnlyRunLoop = false;
  // CLAP: timers refused while the plug-in is in its init, as some hosts do.
  bool timersAfterInit = false;
  // CLAP: no extensions at all while the plug-in is in its init, as a host
  // that asks a first instance whether the plug-in has an editor may offer.
  bool extensionsAfterInit = false;
  // CLAP: one clock for all timers, which closing the editor stops and the
  // next registration starts again, as some hosts have it.
  bool timersStopWithEditor = false;
};

struct EditorSize {
  int width = 0;
  int height = 0;
  bool operator==(const EditorSize&) const = default;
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

  // The editor. Offered: the plug-in has an editor for an embedded X11 window.
  virtual bool editorOffered() = 0;
  // Makes the editor and puts it inside the X11 window `parent` (on
  // $DISPLAY), shown; false with `error` set when a step fails.
  virtual bool openEditor(uint32_t parent, std::string& error) = 0;
  virtual void closeEditor() = 0;
  virtual std::optional<EditorSize> editorSize() = 0;
  virtual bool editorCanResize() = 0;
  // The size the plug-in would take for `size`.
  virtual std::optional<EditorSize> adjustEditor(EditorSize size) = 0;
  // Gives the editor a new size, as a host does after its window changed.
  virtual void resizeEditor(EditorSize size) = 0;
  // What the plug-in asked for itself (the host grants each), in order.
  virtual std::vector<EditorSize> takeResizeRequests() = 0;
  // The descriptors the plug-in asked to be watched, and one round of
  // their callbacks for those readable now.
  virtual std::vector<int> watchedDescriptors() = 0;
  virtual void runDescriptors() = 0;
  // The periods of the timers the plug-in registered, in milliseconds.
  virtual std::vector<uint32_t> timerPeriods() = 0;
};

// Loads `path` ("x.clap", or a ".vst3" bundle folder) and makes one
// instance; null with `error` set when any step fails. `seam` (lines of
// key=value) goes to a test flavour's "hv_plugin_test_setup" first.
std::unique_ptr<PluginHost> openClap(const std::string& path, std::string& error, const std::string& seam = "",
                                     HostOptions options = {});
std::unique_ptr<PluginHost> openVst3(const std::string& bundle, std::string& error, const std::string& seam = "",
                                     HostOptions options = {});
std::unique_ptr<PluginHost> openPlugin(const std::string& path, std::string& error, const std::string& seam = "",
                                       HostOptions options = {});

}  // namespace hv::testing
