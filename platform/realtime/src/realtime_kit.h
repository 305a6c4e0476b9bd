// RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus), the desktop's
// service that raises a thread for a user who may not do it alone. Each call
// is one blocking round trip of at most half a second; false when the service
// is absent or refuses.
#pragma once

#include <sys/types.h>

namespace hv::platform {

bool realtime_kit_make_realtime(pid_t tid, int rt_priority);
bool realtime_kit_make_high_priority(pid_t tid, int nice);

}  // namespace hv::platform
