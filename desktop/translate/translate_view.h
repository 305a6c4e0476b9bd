// What the translation panel shows and the commands it sends: the view
// (settings, pack, engine, running state, voices, muted peers) and the
// bodies of translate_get, translate_set, translate_mute and the three pack
// commands. Each App entry is locked for one read or change; the bodies run
// on the shell's command threads. [any]
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "desktop/translate/translate_app.h"

namespace hv::translate {

inline constexpr const char* kPacksNotSetUp = "Language packs are not set up in this build yet.";

// The view as compact JSON, keys in ascending order at every level. The
// installed pack is the record as it stands (no look at the folder).
std::string translate_view(TranslateApp& app);

// Checks the installed pack (once per run), then the view.
std::string cmd_translate_get(TranslateApp& app);
// Applies the accepted values of `patch`, stores the settings (a failed write
// is ignored), retunes a running translator and sets or clears (null) its
// server override; tells the service when the server choice changed.
std::string cmd_translate_set(TranslateApp& app, const TrPatch& patch);
void cmd_translate_mute(TranslateApp& app, uint32_t peer, bool muted);
// Starts the download unless one runs; kPacksNotSetUp without a pack key.
Status<std::string> cmd_translate_pack_download(TranslateApp& app);
void cmd_translate_pack_cancel(TranslateApp& app);
// Stops translation and deletes the pack folder; the floor and a running
// download stay.
std::string cmd_translate_pack_remove(TranslateApp& app);

}  // namespace hv::translate
