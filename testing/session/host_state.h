// The published state of a host who shares (or not) while `control_holder`
// (0: nobody) holds remote control: what drives the helper windows.
#pragma once

#include <cstdint>

#include "desktop/session/ui_state.h"

namespace hv::testing {

inline session::UiState host_state(bool sharing, uint32_t control_holder) {
  session::UiState s;
  s.i_am_host = true;
  s.sharing = sharing;
  s.control_holder = control_holder;
  return s;
}

}  // namespace hv::testing
