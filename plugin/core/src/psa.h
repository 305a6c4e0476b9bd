// Initialises the PSA Crypto API once per process; false when that failed,
// after which every operation of the plug-in's primitives fails.
#pragma once

namespace hv::plugin {
bool psaReady();
}
