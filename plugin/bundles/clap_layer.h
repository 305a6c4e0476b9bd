// The plug-in as a CLAP host sees it: the entry, its factory with one
// descriptor, and per instance the plug-in struct with audio ports (2-2),
// parameters, state, latency (0), render and timer-support, and for a host
// with timer-support the editor ("clap.gui" embedded in an "x11" window, with
// "clap.posix-fd-support" for its connection). Every function
// the host calls catches; a failed construction gives no instance.
#pragma once

#include "platform/plugin_abi/clap_abi.h"

namespace hv::plugin {

inline constexpr char kClapPluginId[] = "app.halvern.session";

// The functions of the exported "clap_entry".
bool clapEntryInit(const char* plugin_path);
void clapEntryDeinit();
const void* clapEntryGetFactory(const char* factory_id);

}  // namespace hv::plugin
