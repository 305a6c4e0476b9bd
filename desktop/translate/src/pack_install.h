// Downloading and installing the language pack: the signed manifest is
// fetched and verified first, every file is streamed into the staging folder
// and checked against its size and SHA-256, and only then is the pack folder
// swapped for the staging folder by renames. Nothing half-fetched ever lies
// in the pack folder. [worker]: the thread "hv-tr-pack".
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/translate/translate_app.h"

namespace hv::translate {

using PackProgressSink = std::function<void(const TrPackProgress&)>;

// Installs the service's newest pack when its version is above the floor,
// stopping translation for the swap and starting it again for the current
// session afterwards. `progress` gets the fetching counts at the start of
// each file and after every further 8 MiB of it. Fails with a text for
// people; the installed pack is untouched by any failure before the swap,
// and a swap that fails puts the previous pack back.
Status<std::string> install_language_pack(TranslateApp& app, const std::optional<update::SshPublicKey>& key,
                                          const std::atomic<bool>& cancel, const PackProgressSink& progress);

// Body of "hv-tr-pack": the install, then the download slot emptied, then
// "tr_pack" {"done":true} or {"error":text} to the windows.
void language_pack_thread(TranslateApp& app, std::optional<update::SshPublicKey> key,
                          std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace hv::translate
