// Whether the Open Door memory buffer runs: true from clipbuf_start until
// clipbuf_wipe. Producers read it before they copy anything. [any]
#pragma once

#include <atomic>

namespace hv::recording {

extern std::atomic<bool> CLIPBUF_RUNNING;

}  // namespace hv::recording
