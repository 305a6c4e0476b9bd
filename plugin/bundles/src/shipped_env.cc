// The shipped bundles' environment: the defaults, and no test operations.
// Nothing here names a symbol that another object (or a library preloaded
// into the host) could define.
#include "plugin/bundles/layer_env.h"

namespace hv::plugin {

InstanceInfo layerInstanceInfo() { return {}; }

bool hasTestOps() { return false; }

int32_t testCall(HalvernSession&, const char*, char*, uint32_t) noexcept { return -1; }

}  // namespace hv::plugin
