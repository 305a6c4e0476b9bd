// The plug-in as a VST3 host sees it on Linux: the one process-wide factory
// (IPluginFactory3) with one class, and per instance one object that is
// IComponent, IAudioProcessor, IEditController and
// IProcessContextRequirements at once. Every method the host calls catches;
// a failed construction gives no instance. No editor view is offered yet.
#pragma once

#include "platform/plugin_abi/vst3_abi.h"

namespace hv::plugin {

// 0xF2AEE70D, 0x00DE4F4E, "Halv", "HvSs".
inline constexpr vst3::Uid kVst3ClassId =
    vst3::Uid::from_words(0xF2AEE70D, 0x00DE4F4E, vst3::four_cc("Halv"), vst3::four_cc("HvSs"));

vst3::IPluginFactory* vst3Factory();

}  // namespace hv::plugin
