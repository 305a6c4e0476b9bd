/*
 * Forwards to two weakly declared hooks: one that no linked or loaded object defines has a null
 * address, so each is tested before its call and defaults apply without it.
 */
#include "plugin/bundles/layer_env.h"

// Defined only by the test flavours' seam.
extern "C" __attribute__((weak)) bool hv_plugin_test_instance_info(hv::plugin::InstanceInfo* info);
extern "C" __attribute__((weak)) int32_t hv_plugin_test_call(hv::plugin::HalvernSession* session, const char* request,
                                                             char* reply, uint32_t cap);

namespace hv::plugin {

InstanceInfo layerInstanceInfo() {
  InstanceInfo info;
  // The hook's result is ignored: whatever it wrote to info is returned, even on false.
  if (hv_plugin_test_instance_info) (void)hv_plugin_test_instance_info(&info);
  return info;
}

bool hasTestOps() { return hv_plugin_test_call != nullptr; }

int32_t testCall(HalvernSession& session, const char* request, char* reply, uint32_t cap) noexcept {
  if (!hv_plugin_test_call || !request) return -1;
  return guarded(int32_t{-1}, [&] { return hv_plugin_test_call(&session, request, reply, cap); });
}

}  // namespace hv::plugin
