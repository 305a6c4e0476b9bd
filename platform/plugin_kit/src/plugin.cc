/*
 * Sits between a host layer and the plug-in class: it stores what the host reports, then calls the
 * matching override. Parameter changes from the host stop at the parameter, while those from the
 * user also go back out through the host's edit interface. The editor is owned here from the
 * moment the graphics hook makes it until it is closed.
 */
#include "platform/plugin_kit/plugin.h"

#include <cctype>
#include <cstring>

#include "platform/plugin_gui/editor.h"

namespace hv::kit {

Plugin::Plugin(PluginConfig config) : config_(config) {}
Plugin::~Plugin() = default;

void Plugin::ProcessBlock(float** inputs, float** outputs, int frames) noexcept {
  for (int c = 0; c < connected_outputs_; ++c) {
    if (!outputs[c]) continue;
    const float* in = c < connected_inputs_ ? inputs[c] : nullptr;
    // Input and output may share a buffer; the samples are then already in place, and memcpy must
    // not be given overlapping memory.
    if (in == outputs[c]) continue;
    if (in) {
      std::memcpy(outputs[c], in, sizeof(float) * static_cast<size_t>(frames));
    } else {
      std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
    }
  }
}

void Plugin::process_block(const BlockArgs& block) noexcept {
  // Stored before the call, because the default ProcessBlock and the overrides read them from the
  // members.
  connected_inputs_ = block.connected_inputs;
  connected_outputs_ = block.connected_outputs;
  time_ = block.time;
  ProcessBlock(const_cast<float**>(block.inputs), const_cast<float**>(block.outputs), block.frames);
}

void Plugin::reset_setup(double sample_rate, int block_size) {
  sample_rate_.store(sample_rate, std::memory_order_relaxed);
  block_size_.store(block_size, std::memory_order_relaxed);
  OnReset();
}

void Plugin::set_host_name(std::string_view name) {
  host_name_.assign(name);
  // tolower is undefined for negative values, which a plain char may hold for non-ASCII bytes.
  for (char& c : host_name_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void Plugin::set_param_from_host(int index, double normalized) {
  if (index < 0 || index >= static_cast<int>(params_.size())) return;
  params_[static_cast<size_t>(index)].set_normalized(normalized);
}

void Plugin::begin_user_change(int index) {
  if (edits_) edits_->begin_edit(index);
}

void Plugin::set_param_from_user(int index, double normalized) {
  if (index < 0 || index >= static_cast<int>(params_.size())) return;
  Param& p = params_[static_cast<size_t>(index)];
  p.set_normalized(normalized);
  // Reports the value as stored, not as asked for: on 128 to 510 in whole steps, 0.001 means
  // 128.382, which snaps to 128 and is reported as 0.
  if (edits_) edits_->perform_edit(index, p.normalized());
}

void Plugin::end_user_change(int index) {
  if (edits_) edits_->end_edit(index);
}

gui::Editor* Plugin::open_editor() {
  close_editor();
  if (!hooks_.make_graphics || !hooks_.layout) return nullptr;
  std::unique_ptr<gui::Editor> graphics = hooks_.make_graphics();
  if (!graphics) return nullptr;
  // Owned before the layout runs, so graphics() already returns it inside the hook.
  editor_ = std::move(graphics);
  hooks_.layout(editor_.get());
  return editor_.get();
}

void Plugin::close_editor() {
  if (!editor_) return;
  // The controls go with their editor before the plug-in hears of the close.
  editor_.reset();
  OnUIClose();
}

}  // namespace hv::kit
