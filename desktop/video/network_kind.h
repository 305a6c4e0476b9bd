// The network facts of this computer for the diagnostics: the kind of the
// link that carries the default route and whether a tunnel is up.
// [any]; may block briefly while the adapters are listed.
#pragma once

#include "desktop/shell/diag/net_info.h"

namespace hv::video {

// The current record; an empty one when the adapters can't be listed.
shell::NetInfo network_kind();

}  // namespace hv::video
