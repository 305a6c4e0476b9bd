#include "plugin/bundles/layer_env.h"

// Defined only by the test flavours' seam.
extern "C" __attribute__((weak)) bool hv_plugin_test_instance_info(hv::plugin::InstanceInfo* info);

namespace hv::plugin {

InstanceInfo layerInstanceInfo() {
  InstanceInfo info;
  if (hv_plugin_test_instance_info) (void)hv_plugin_test_instance_info(&info);
  return info;
}

}  // namespace hv::plugin
