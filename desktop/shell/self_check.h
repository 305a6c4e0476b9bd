// A quick run of the engine's own formats, for `HalvernSession --self-check`.
#pragma once

namespace hv::shell {

// Prints one line per check; returns 0 when every check passed.
int run_self_check();

}  // namespace hv::shell
