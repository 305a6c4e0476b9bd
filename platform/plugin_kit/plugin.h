// The plug-in kit's base class: what the CLAP and VST3 layers drive and what
// a plug-in class overrides. It holds the parameters, the host's sample rate
// and block size, the time information of the current block, the host's
// name and the editor hooks with the open editor, and passes user changes
// of a parameter on to the host through the layer's HostEdits.
//
// Threads: process_block on [audio] (no lock, no allocation); reset_setup
// while the host does not process; idle, state, the editor and user changes
// on the host's [main] thread; params readable on [any].
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin_kit/chunk.h"
#include "platform/plugin_kit/src/param.h"

namespace hv::gui {
class Editor;
}

namespace hv::kit {

// The host's transport for one block; without host transport the defaults.
struct TimeInfo {
  double tempo = 120.0;
  double ppq_pos = 0.0;  // position in quarter notes
  bool transport_running = false;
  bool transport_loop = false;
  int32_t numerator = 4;
  int32_t denominator = 4;
  bool operator==(const TimeInfo&) const = default;
};

// One block as a layer hands it over: non-interleaved 32-bit channels (a
// pointer may be null), the connected channel counts and the frame count.
struct BlockArgs {
  float* const* inputs = nullptr;
  float* const* outputs = nullptr;
  int connected_inputs = 0;
  int connected_outputs = 0;
  int frames = 0;
  TimeInfo time;
};

// How a layer tells its host of a change the user made.
class HostEdits {
 public:
  virtual void begin_edit(int index) = 0;
  virtual void perform_edit(int index, double normalized) = 0;
  virtual void end_edit(int index) = 0;

 protected:
  ~HostEdits() = default;
};

struct PluginConfig {
  int num_inputs = 2;
  int num_outputs = 2;
  int latency = 0;
  int editor_width = 560;
  int editor_height = 760;
};

struct EditorHooks {
  // Makes the graphics context (the editor's surface and services) for an
  // opening editor; null for none.
  std::function<std::unique_ptr<gui::Editor>()> make_graphics;
  // Lays the editor out in the context just made, handed over as its
  // gui::Editor*; the context owns what the layout attaches.
  std::function<void(void* graphics)> layout;
};

class Plugin {
 public:
  explicit Plugin(PluginConfig config);
  virtual ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Overridden by the plug-in class.
  virtual void ProcessBlock(float** inputs, float** outputs, int frames) noexcept;
  virtual void OnReset() {}
  virtual void OnIdle() {}
  virtual bool SerializeState(Chunk& chunk) { return serialize_params(params_, chunk); }
  virtual int UnserializeState(const Chunk& chunk, int pos) { return unserialize_params(params_, chunk, pos); }
  virtual void OnUIClose() {}

  // Called by the layers.
  // [audio] One block: stores its time information and connected counts, then ProcessBlock.
  void process_block(const BlockArgs& block) noexcept;
  // Rate and largest block from the host's set-up; then OnReset.
  void reset_setup(double sample_rate, int block_size);
  void set_offline(bool offline) { offline_.store(offline, std::memory_order_relaxed); }
  void set_host_name(std::string_view name);  // kept in lower case
  void set_host_edits(HostEdits* edits) { edits_ = edits; }
  // A parameter change from the host (automation, a restored value): no echo to the host.
  void set_param_from_host(int index, double normalized);
  // [main] Opens the editor: the graphics hook, then the layout hook; null
  // without hooks. An editor already open is closed first.
  gui::Editor* open_editor();
  // [main] Destroys the open editor with all it holds, then OnUIClose; nothing when none is open.
  void close_editor();
  // The open editor; null when none is open.
  gui::Editor* graphics() const { return editor_.get(); }

  // For the plug-in class.
  const PluginConfig& config() const { return config_; }
  std::vector<Param>& params() { return params_; }
  const std::vector<Param>& params() const { return params_; }
  Param& param(int index) { return params_.at(static_cast<size_t>(index)); }
  const Param& param(int index) const { return params_.at(static_cast<size_t>(index)); }
  double sample_rate() const { return sample_rate_.load(std::memory_order_relaxed); }
  int block_size() const { return block_size_.load(std::memory_order_relaxed); }
  bool rendering_offline() const { return offline_.load(std::memory_order_relaxed); }
  const std::string& host_name() const { return host_name_; }
  // [audio] Valid inside ProcessBlock.
  int connected_inputs() const { return connected_inputs_; }
  int connected_outputs() const { return connected_outputs_; }
  const TimeInfo& time_info() const { return time_; }
  // A user change of one parameter: begin, one or more sets, end.
  void begin_user_change(int index);
  void set_param_from_user(int index, double normalized);
  void end_user_change(int index);
  void set_editor_hooks(EditorHooks hooks) { hooks_ = std::move(hooks); }

 private:
  PluginConfig config_;
  std::vector<Param> params_;
  std::atomic<double> sample_rate_{44100.0};
  std::atomic<int> block_size_{1024};
  std::atomic<bool> offline_{false};
  std::string host_name_;
  HostEdits* edits_ = nullptr;
  EditorHooks hooks_;
  std::unique_ptr<gui::Editor> editor_;
  int connected_inputs_ = 0;
  int connected_outputs_ = 0;
  TimeInfo time_;
};

}  // namespace hv::kit
