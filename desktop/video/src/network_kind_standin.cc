// Stand-in until the platform services list this computer's adapters: the
// network is always unknown.
#include "desktop/video/network_kind.h"

namespace hv::video {

shell::NetInfo network_kind() { return {}; }

}  // namespace hv::video
