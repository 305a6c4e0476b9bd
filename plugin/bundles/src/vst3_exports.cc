// The three symbols a VST3 host looks for on Linux.
#include "plugin/bundles/layer_env.h"
#include "plugin/bundles/vst3_layer.h"

extern "C" {

__attribute__((visibility("default"))) vst3::IPluginFactory* GetPluginFactory() {
  return hv::plugin::guarded(static_cast<vst3::IPluginFactory*>(nullptr), [] { return hv::plugin::vst3Factory(); });
}
__attribute__((visibility("default"))) bool ModuleEntry(void*) { return true; }
__attribute__((visibility("default"))) bool ModuleExit() { return true; }

}  // extern "C"
