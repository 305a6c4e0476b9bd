// The settings commands' bodies and the settings file: reading the live
// record for the settings page, applying a partial change from the page
// (each key checked and normalised; what must take effect at once handed to
// the running session, the voice audio, the veil and the main window), and
// saving the record.
//
// Threads: the commands run on the interface's thread one at a time; the
// settings lock is held only for a copy and a store.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

#include "base/json_reader.h"
#include "base/result.h"
#include "desktop/shell/app.h"

namespace hv::shell {

inline constexpr const char* kProxyRefused = "Proxy must look like http://host:port";

// Saves App's record to "settings.json" in the data folder (through a
// ".tmp" sibling renamed over it); failures are ignored.
void settings_file_io(App& app);

// Whether `proxy` (already trimmed) is a proxy the relay link may use:
// 7 to 199 bytes, "http://" in lower case first, no blank and no "@" (so a
// proxy with credentials is never taken or stored).
bool proxy_acceptable(std::string_view proxy);

// Body of `settings_get`: the record's members without "cid", plus
// "ptt_default" (from the keyboard layout's language) and "veil_defaults".
nlohmann::ordered_json cmd_settings_get(App& app);

// Body of `settings_set`: takes the keys of `value` that have the stated
// types, stores the record and saves it. Fails with kProxyRefused (nothing
// stored) for a proxy of the wrong form. A value that is not an object
// changes nothing and succeeds.
Status<std::string> apply_settings(App& app, const JsonValue& value);

// Restarts the voice audio on new devices for the running session (on one
// of App's threads).
void voice_restart_thread(App& app, std::string mic, std::string output);

}  // namespace hv::shell
