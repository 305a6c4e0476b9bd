// Stand-ins for the shell's services and the command bodies that start-up,
// leaving and quitting call, until the shell-services and command-bridge
// work builds them: diagnostics (no thread work, no context, no upload),
// the window effects (solid material, no snap-layout helper), the update
// threads (nothing to check), and the two session steps of leaving that
// belong to other parts -- stopping the own sound share and live
// translation -- in their least form over App.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "desktop/shell/app.h"

namespace hv::shell {

// What the final diagnostics upload of a left session needs.
struct DiagContext {};

// Body of "hv-diag" (every 2 s: upload when due). Returns at once.
void diag_thread(std::shared_ptr<App> app);
// The final-diagnostics context of the current session; none.
std::optional<DiagContext> diag_context(App& app);
// Uploads a final report once.
void diag_upload_loop(App& app, const DiagContext& context);

// The main window's glass effect; true when native glass is on. Solid here.
bool apply_window_glass(platform::ShellWindow& window, bool on);
// The snap-layout helper over a native main window; false: not created.
bool create_snap_overlay(platform::ShellApp& app, uint64_t native_handle);

// "hv-update-check": first check after 30 s, then every 14,400 s.
void update_check_start(std::shared_ptr<App> app);
// The update bookkeeping, 8 s after start.
void update_memory_thread(bool post_update);

// Stops the own sound share: the captures are taken out and released, the
// choice forgotten and the session's share stopped.
void sound_share_teardown(App& app);
// Stops live translation of the current session: the translator is taken
// out of App and detached from the session.
void translate_stop(App& app);

}  // namespace hv::shell
