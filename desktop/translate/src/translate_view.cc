/*
 * Answers the interface's translation commands: reading and changing settings, muting a member,
 * and downloading, cancelling or removing the language pack. Commands that return a string end in
 * translate_view, which gathers settings, pack, engine, voices and mutes into one JSON text.
 * Changes go to the shared state in TranslateApp and, as inbox messages, to the translator when
 * one runs. The download slot holds a shared cancel flag: a non-null slot means a download is
 * claimed, and a true flag asks it to stop.
 */
#include "desktop/translate/translate_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "desktop/translate/src/engine_link.h"
#include "desktop/translate/src/pack_install.h"
#include "desktop/translate/pack_store.h"
#include "desktop/translate/translate_server.h"
#include "desktop/translate/translate_start.h"
#include "platform/speech/speech_synth.h"

namespace hv::translate {
namespace {

using nlohmann::json;

// Looks only at the manifest's list, not at the disk. One absent name, say
// asr/nemotron-streaming/tokens.txt, makes the result false.
bool streaming_files_listed(const update::PackManifest& m) {
  static constexpr std::array<const char*, 5> kNames = {"encoder.int8.onnx", "decoder.onnx", "joiner.onnx",
                                                        "tokens.txt", "model.json"};
  return std::all_of(kNames.begin(), kNames.end(), [&](const char* name) {
    const std::string path = std::string("asr/nemotron-streaming/") + name;
    return std::any_of(m.files.begin(), m.files.end(), [&](const update::PackFile& f) { return f.path == path; });
  });
}

// Replaces `field` when `value` is one of `accepted`; true when it changed.
template <size_t N>
bool take_word(std::string& field, const std::optional<std::string>& value, const std::array<const char*, N>& accepted) {
  // An absent or unknown word leaves the field as it is. With the field at server, the value
  // device gives true and the value server gives false.
  if (!value || std::find(accepted.begin(), accepted.end(), *value) == accepted.end()) return false;
  const bool changed = field != *value;
  field = *value;
  return changed;
}

}  // namespace

std::string translate_view(TranslateApp& app) {
  TranslateHost& host = app.host();
  const TrSettings s = translate_settings_load(app);
  json settings = {{"mode", s.mode},         {"to_lang", s.to_lang},  {"quality", s.quality},
                   {"my_lang", s.my_lang},   {"share_speech", s.share_speech},
                   {"asr", s.asr == "classic" ? "classic" : "streaming"}};
  // JSON has no way to write NaN or infinity, so such a gain is sent as null.
  settings["voice_gain"] = std::isfinite(s.voice_gain) ? json(double(s.voice_gain)) : json(nullptr);

  const InstalledPack pack = app.pack.get();
  json installed = nullptr;
  if (pack.manifest) {
    // Shown in whole decimal megabytes, rounded down: 1,999,999 bytes give 1.
    uint64_t bytes = 0;
    for (const auto& f : pack.manifest->files) bytes += f.size;
    installed = {{"version", pack.manifest->version},
                 {"mb", bytes / 1000000},
                 {"streaming", streaming_files_listed(*pack.manifest)}};
  }
  // A cancelled download still counts until its slot is emptied.
  const bool downloading = app.download.with([](const auto& flag) { return flag != nullptr; });
  json pack_view = {{"installed", installed},
                    {"configured", host.pack_key().has_value()},
                    {"downloading", downloading},
                    {"progress_mb", app.downloaded_bytes.load() / 1000000}};

  auto [running, server_override] = app.running.with([](const std::optional<RunningTranslator>& r) {
    return std::pair(r.has_value(), r ? r->server_override : std::nullopt);
  });
  const auto speech = host.speech();
  json voices = {{"en", speech && speech->tts_voice_available("en")}, {"ru", speech && speech->tts_voice_available("ru")}};
  json muted = json::array();
  for (uint32_t peer : app.muted.get()) muted.push_back(peer);

  json view = {{"settings", settings},
               {"pack", pack_view},
               {"engine", engine_exe_path(host.program_dir()).has_value()},
               {"running", running},
               {"session_server", server_override ? json(*server_override) : json(nullptr)},
               {"voices", voices},
               {"muted", muted}};
  return view.dump();
}

std::string cmd_translate_get(TranslateApp& app) {
  (void)pack_version_check(app);
  return translate_view(app);
}

std::string cmd_translate_set(TranslateApp& app, const TrPatch& patch) {
  TrSettings s = translate_settings_load(app);
  bool server_choice = false;
  take_word(s.mode, patch.mode, std::array{"off", "subtitles", "voice"});
  take_word(s.to_lang, patch.to_lang, std::array{"en", "ru"});
  // Of the stored fields only quality sets server_choice, and only when its value really changes.
  server_choice |= take_word(s.quality, patch.quality, std::array{"server", "device"});
  if (patch.share_speech) s.share_speech = *patch.share_speech;
  take_word(s.my_lang, patch.my_lang, std::array{"en", "ru"});
  take_word(s.asr, patch.asr, std::array{"streaming", "classic"});
  // NaN is tested apart because std::clamp would pass it through. 3.5 becomes 2.0, -1 becomes 0
  // and infinity becomes 2.0.
  if (patch.voice_gain) s.voice_gain = std::isnan(*patch.voice_gain) ? 0.0f : std::clamp(*patch.voice_gain, 0.0f, 2.0f);

  std::error_code ec;
  std::filesystem::create_directories(app.host().data_dir(), ec);
  (void)translate_settings_store(app, s);
  app.settings.set(s);  // kept for the run even when the file could not be written

  app.running.with([&](std::optional<RunningTranslator>& r) {
    if (!r) return;
    // An absent session_server keeps the override. The override lives in the running translator's
    // record, not in the stored settings, so it ends with that translator.
    if (patch.session_server && r->server_override != *patch.session_server) {
      r->server_override = *patch.session_server;  // a null clears it: the stored quality decides again
      server_choice = true;
    }
    r->sender->post(Retune{translator_config(s, r->server_override)});
  });
  if (server_choice) translate_server_apply(app);
  return translate_view(app);
}

// The set feeds the view and a translator that is still starting; the message reaches the one
// already running.
void cmd_translate_mute(TranslateApp& app, uint32_t peer, bool muted) {
  app.muted.with([&](std::set<uint32_t>& set) {
    if (muted) {
      set.insert(peer);
    } else {
      set.erase(peer);
    }
  });
  app.running.with([&](std::optional<RunningTranslator>& r) {
    if (r) r->sender->post(Mute{peer, muted});
  });
}

Status<std::string> cmd_translate_pack_download(TranslateApp& app) {
  // A second request during a download succeeds and does nothing.
  if (app.download.with([](const auto& flag) { return flag != nullptr; })) return {};
  auto key = app.host().pack_key();
  if (!key) return std::string(kPacksNotSetUp);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The first look released the lock, so the test is repeated here together with the write.
  const bool claimed = app.download.with([&](std::shared_ptr<std::atomic<bool>>& slot) {
    if (slot) return false;  // another call got there first
    slot = cancel;
    return true;
  });
  if (!claimed) return {};
  if (!app.start_thread("hv-tr-pack", [&app, key, cancel] { language_pack_thread(app, key, cancel); })) {
    // No thread will ever free the slot: free it here and say why.
    app.download.set(nullptr);
    tr_pack_progress_emit(app.host().shell(), TrPackFailed{"Could not start the download."});
  }
  // Also reached when the thread could not start: that failure goes out as a progress event, not
  // as this command's result.
  return {};
}

// Only raises the flag. The slot stays taken until it is freed, and a new download request does
// nothing till then.
void cmd_translate_pack_cancel(TranslateApp& app) {
  app.download.with([](const std::shared_ptr<std::atomic<bool>>& flag) {
    if (flag) flag->store(true);
  });
}

std::string cmd_translate_pack_remove(TranslateApp& app) {
  // Stopped first, since its engine was launched on the folder deleted below.
  translate_stop(app);
  std::error_code ec;
  std::filesystem::remove_all(packs_dir(app), ec);
  // Forgotten whatever remove_all reported, so the view shows no pack installed.
  app.pack.with([](InstalledPack& p) { p.manifest.reset(); });
  return translate_view(app);
}

}  // namespace hv::translate
