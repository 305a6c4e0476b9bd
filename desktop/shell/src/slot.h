// The shell's shared state keeps its members in base's Slot<T>.
#pragma once

#include "base/slot.h"

namespace hv::shell {

using hv::Slot;

}  // namespace hv::shell
