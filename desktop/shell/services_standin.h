// Stand-in for the session step of leaving that belongs to live
// translation, in its least form over App, until that work builds it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "desktop/shell/app.h"

namespace hv::shell {

// Stops live translation of the current session: the translator is taken
// out of App and detached from the session.
void translate_stop(App& app);

}  // namespace hv::shell
