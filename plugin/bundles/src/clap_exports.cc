// The one symbol a CLAP host looks for, filled in before any code runs.
#include "plugin/bundles/clap_layer.h"

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry = {
    CLAP_VERSION, hv::plugin::clapEntryInit, hv::plugin::clapEntryDeinit, hv::plugin::clapEntryGetFactory};
