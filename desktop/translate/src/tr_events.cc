/*
 * Turns the stored settings into what a translator works with and into their file text, and the
 * three event payloads into JSON. Unknown words are replaced only on the way to a translator; the
 * file text keeps them as they are. The functions share no state, and the settings, line and
 * status writers depend on the order of their assignments for the key order.
 */
#include "desktop/translate/src/tr_events.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace hv::translate {

TrConfig translator_config(const TrSettings& s, std::optional<bool> server_override) {
  TrConfig c;
  c.to_lang = s.to_lang == "en" ? "en" : "ru";
  c.my_lang = s.my_lang == "ru" ? "ru" : "en";
  // NaN is caught first, because clamp's comparisons with it are false and would pass it through.
  c.voice_gain = std::isnan(s.voice_gain) ? 0.0f : std::clamp(s.voice_gain, 0.0f, 2.0f);
  // A set override wins even when it is false and the stored quality is "server".
  c.server = server_override.value_or(s.quality == "server");
  c.share_speech = s.share_speech;
  c.classic_asr = s.asr == "classic";
  c.mode = s.mode == "voice" ? TrMode::kVoice : s.mode == "subtitles" ? TrMode::kSubtitles : TrMode::kOff;
  return c;
}

std::string tr_settings_write(const TrSettings& s) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["mode"] = s.mode;
  o["to_lang"] = s.to_lang;
  o["quality"] = s.quality;
  o["share_speech"] = s.share_speech;
  o["my_lang"] = s.my_lang;
  // A non-finite gain cannot be written as JSON; the reader's clamp gives the same translator.
  o["voice_gain"] = std::isfinite(s.voice_gain) ? s.voice_gain : (s.voice_gain > 0 ? 2.0f : 0.0f);
  o["asr"] = s.asr;
  return json_pretty(o);
}

std::string tr_line_json(const TrLine& l) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["peer"] = l.peer;
  o["seq"] = l.seq;
  o["orig"] = l.orig;
  o["orig_lang"] = l.orig_lang;
  o["text"] = l.text;
  o["lang"] = l.lang;
  o["fin"] = l.fin;
  o["via"] = l.via;
  o["check"] = l.check;
  o["spoken"] = l.spoken;
  o["skipped"] = l.skipped;
  return json_compact(o);
}

std::string tr_status_json(const TrStatus& s) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["engine"] = s.engine;
  o["voice"] = s.voice;
  o["strained"] = s.strained;
  o["server_on"] = s.server_on;
  o["server_peers"] = s.server_peers;
  o["capable_peers"] = s.capable_peers;
  o["note"] = s.note;
  o["asr"] = s.asr;
  o["asr_fallback"] = s.asr_fallback;
  return json_compact(o);
}

std::string tr_pack_progress_json(const TrPackProgress& progress) {
  nlohmann::json o = nlohmann::json::object();
  // One overload per alternative: a new one in TrPackProgress will not compile until it is handled
  // here.
  struct {
    nlohmann::json& o;
    void operator()(const TrPackFetching& f) {
      // Integer division into decimal megabytes: 1,999,999 bytes show as 1.
      o["mb"] = f.fetched / 1'000'000;
      o["total_mb"] = f.total / 1'000'000;
    }
    void operator()(const TrPackDone&) { o["done"] = true; }
    void operator()(const TrPackFailed& f) { o["error"] = f.error; }
  } fill{o};
  std::visit(fill, progress);
  return json_compact(o);
}

}  // namespace hv::translate
