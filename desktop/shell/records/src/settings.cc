/*
 * Reads, serializes and prints the settings. The reader starts from the defaults and sends each
 * known key through a table of setter functions; the first error rejects the whole document. Two
 * writers list the members by hand: one fills a JSON object, the other builds the file's text
 * directly so that it controls the layout and the float format. The table and both writers have to
 * agree on keys and types, or a written file will not read back to the same record.
 */
#include "desktop/shell/records/settings.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/json_reader.h"
#include "desktop/video/veil.h"

namespace hv::shell {
namespace {

using Kind = JsonValue::Kind;

// One table key: how its JSON value becomes the field; the error text when it cannot.
struct Field {
  const char* key;
  // Returns none on success and the error text on failure, so a filled optional means the value
  // was refused. The setters below write their field only after the value has passed its checks.
  std::optional<std::string> (*take)(const JsonValue& v, Settings& s);
};

std::optional<std::string> expect(const char* what) { return std::string("expected ") + what; }

// The member pointer is a template argument, so each field gets its own plain function whose
// address fits in Field::take.
template <std::string Settings::*M>
std::optional<std::string> text(const JsonValue& v, Settings& s) {
  if (v.kind != Kind::kString) return expect("a string");
  s.*M = v.text;
  return std::nullopt;
}

template <bool Settings::*M>
std::optional<std::string> flag(const JsonValue& v, Settings& s) {
  if (v.kind != Kind::kBool) return expect("a boolean");
  s.*M = v.boolean;
  return std::nullopt;
}

template <uint32_t Settings::*M>
std::optional<std::string> u32(const JsonValue& v, Settings& s) {
  // The range test must come before the cast: 4294967296 fits the 64-bit value but would become 0
  // in 32 bits.
  if (v.kind != Kind::kUnsigned || v.unsigned_value > 0xFFFFFFFFu) return expect("an integer from 0 to 4294967295");
  s.*M = static_cast<uint32_t>(v.unsigned_value);
  return std::nullopt;
}

// Accepts each numeric kind, so 1, -1 and 0.7 are all read. No range is enforced here.
std::optional<std::string> volume(const JsonValue& v, Settings& s) {
  switch (v.kind) {
    case Kind::kUnsigned: s.daw_volume = static_cast<float>(v.unsigned_value); return std::nullopt;
    case Kind::kNegative: s.daw_volume = static_cast<float>(v.negative_value); return std::nullopt;
    case Kind::kFloat: s.daw_volume = static_cast<float>(v.float_value); return std::nullopt;
    default: return expect("a number");
  }
}

std::optional<std::string> quality(const JsonValue& v, Settings& s) {
  if (v.kind != Kind::kString) return expect("a string");
  auto q = quality_deserialize(v.text);
  if (!q) return "unknown quality `" + v.text + "`";
  s.quality = *q;
  return std::nullopt;
}

std::optional<std::string> names(const JsonValue& v, Settings& s) {
  if (v.kind != Kind::kArray) return expect("a sequence");
  // The list is built aside and moved in at the end, so an entry of the wrong type leaves `s.veil`
  // as it was. A list that is given replaces the defaults entirely; an empty array means no names.
  std::vector<std::string> out;
  out.reserve(v.items.size());
  for (const JsonValue& item : v.items) {
    if (item.kind != Kind::kString) return expect("a string in the sequence");
    out.push_back(item.text);
  }
  s.veil = std::move(out);
  return std::nullopt;
}

// A new setting needs a row here as well as a line in both writers; without the row its key would
// be skipped as unknown. The position in this table is also the index into `seen` in
// settings_from_json.
constexpr Field kFields[] = {
    {"mic", text<&Settings::mic>},
    {"output", text<&Settings::output>},
    {"aec", flag<&Settings::aec>},
    {"ptt", flag<&Settings::ptt>},
    {"hw_encoder", flag<&Settings::hw_encoder>},
    {"quality", quality},
    {"proxy", text<&Settings::proxy>},
    {"cid", text<&Settings::cid>},
    {"low_delay", flag<&Settings::low_delay>},
    {"daw_audio", flag<&Settings::daw_audio>},
    {"daw_volume", volume},
    {"talk_duck_db", u32<&Settings::talk_duck_db>},
    {"camera", text<&Settings::camera>},
    {"hide_cameras", flag<&Settings::hide_cameras>},
    {"window_glass", flag<&Settings::window_glass>},
    {"ptt_key", text<&Settings::ptt_key>},
    {"single_keys", flag<&Settings::single_keys>},
    {"veil_on", flag<&Settings::veil_on>},
    {"veil", names},
    {"share_frame", flag<&Settings::share_frame>},
    {"text_size", u32<&Settings::text_size>},
    {"ctl_marker", flag<&Settings::ctl_marker>},
    {"join_sound", flag<&Settings::join_sound>},
    {"chat_alerts", flag<&Settings::chat_alerts>},
    {"diag_upload", flag<&Settings::diag_upload>},
    {"fast_path", flag<&Settings::fast_path>},
};
constexpr size_t kNumFields = std::size(kFields);

std::string json_string(std::string_view s) { return json_compact(nlohmann::json(std::string(s))); }

// The shortest decimal that reads back as the same float, in the JSON number
// form ("1.0", "0.7", "1e-5").
std::string float_text(float f) {
  if (!std::isfinite(f)) return "null";
  char buf[32];
  // Without a precision argument to_chars gives the shortest text that reads back to the same
  // float. That is far below 32 characters, so `ec` is not examined.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  std::string out(buf, end);
  const size_t e = out.find('e');
  if (e == std::string::npos) {
    // A whole number comes out without a point, so 1 becomes "1.0" and stays visibly a float.
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
  }
  // to_chars writes exponents with a sign and at least two digits. "1e-05" splits into "1" and
  // "-05"; the minus is remembered, the zero is stripped and the result is "1e-5". "1e+20" becomes
  // "1e20".
  std::string mantissa = out.substr(0, e), exponent = out.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

}  // namespace

Settings settings_default() {
  Settings s;
  // The struct's initializers leave `veil` empty, so a plain Settings{} differs from the defaults
  // whenever this list has entries.
  s.veil = video::veil_default_apps();
  return s;
}

Result<Settings, std::string> settings_from_json(std::string_view text) {
  // Duplicates are kept by the reader so that a repeated unknown key does no harm; a repeated
  // table key is caught below through `seen`.
  auto doc = json_read(text, JsonReadOptions{.duplicates = JsonDuplicates::kKeep, .max_depth = kJsonMaxDepth});
  if (!doc) return doc.error().text();
  if (!doc->is_object()) return json_error_at(text, 0, "expected an object").text();
  Settings s = settings_default();
  bool seen[kNumFields] = {};
  for (const JsonMember& m : doc->members) {
    for (size_t i = 0; i < kNumFields; ++i) {
      // A key that matches no row runs off the end of the loop and is ignored with its value.
      if (m.key != kFields[i].key) continue;
      // Checked before the setter runs, so a second "ptt" is an error even when it repeats the
      // same value.
      if (seen[i]) return json_error_at(text, m.value.end_offset, "duplicate field `" + m.key + "`").text();
      seen[i] = true;
      // Earlier members may already have changed `s`, but it is local and dropped on this return,
      // so the caller never gets a half-read record.
      if (auto error = kFields[i].take(m.value, s))
        return json_error_at(text, m.value.end_offset, "`" + m.key + "`: " + *error).text();
      break;
    }
  }
  return s;
}

nlohmann::ordered_json settings_serialize(const Settings& s) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order of the
  // result.
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["mic"] = s.mic;
  o["output"] = s.output;
  o["aec"] = s.aec;
  o["ptt"] = s.ptt;
  o["hw_encoder"] = s.hw_encoder;
  o["quality"] = std::string(quality_serialize(s.quality));
  o["proxy"] = s.proxy;
  o["cid"] = s.cid;
  o["low_delay"] = s.low_delay;
  o["daw_audio"] = s.daw_audio;
  if (std::isfinite(s.daw_volume)) {
    // Widening keeps the float's exact value, so 0.7f appears as 0.699999988079071 here but as 0.7
    // in the file text.
    o["daw_volume"] = static_cast<double>(s.daw_volume);
  } else {
    o["daw_volume"] = nullptr;
  }
  o["talk_duck_db"] = s.talk_duck_db;
  o["camera"] = s.camera;
  o["hide_cameras"] = s.hide_cameras;
  o["window_glass"] = s.window_glass;
  o["ptt_key"] = s.ptt_key;
  o["single_keys"] = s.single_keys;
  o["veil_on"] = s.veil_on;
  o["veil"] = s.veil;
  o["share_frame"] = s.share_frame;
  o["text_size"] = s.text_size;
  o["ctl_marker"] = s.ctl_marker;
  o["join_sound"] = s.join_sound;
  o["chat_alerts"] = s.chat_alerts;
  o["diag_upload"] = s.diag_upload;
  o["fast_path"] = s.fast_path;
  return o;
}

std::string settings_file_text(const Settings& s) {
  std::string out = "{\n";
  bool first = true;
  // The separator goes before each member except the first, which avoids a trailing comma. `value`
  // is inserted untouched, so it must already be JSON text.
  auto member = [&](const char* key, const std::string& value) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    out += json_string(key);
    out += ": ";
    out += value;
  };
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  // An empty list stays "[]" on one line; otherwise each name takes its own line, four spaces
  // deep, with a comma after all but the last.
  std::string veil = "[]";
  if (!s.veil.empty()) {
    veil = "[\n";
    for (size_t i = 0; i < s.veil.size(); ++i) {
      veil += "    " + json_string(s.veil[i]);
      veil += i + 1 < s.veil.size() ? ",\n" : "\n";
    }
    veil += "  ]";
  }
  member("mic", json_string(s.mic));
  member("output", json_string(s.output));
  member("aec", b(s.aec));
  member("ptt", b(s.ptt));
  member("hw_encoder", b(s.hw_encoder));
  member("quality", json_string(quality_serialize(s.quality)));
  member("proxy", json_string(s.proxy));
  member("cid", json_string(s.cid));
  member("low_delay", b(s.low_delay));
  member("daw_audio", b(s.daw_audio));
  member("daw_volume", float_text(s.daw_volume));
  member("talk_duck_db", std::to_string(s.talk_duck_db));
  member("camera", json_string(s.camera));
  member("hide_cameras", b(s.hide_cameras));
  member("window_glass", b(s.window_glass));
  member("ptt_key", json_string(s.ptt_key));
  member("single_keys", b(s.single_keys));
  member("veil_on", b(s.veil_on));
  member("veil", veil);
  member("share_frame", b(s.share_frame));
  member("text_size", std::to_string(s.text_size));
  member("ctl_marker", b(s.ctl_marker));
  member("join_sound", b(s.join_sound));
  member("chat_alerts", b(s.chat_alerts));
  member("diag_upload", b(s.diag_upload));
  member("fast_path", b(s.fast_path));
  out += "\n}";
  return out;
}

std::string_view quality_serialize(Quality q) { return records::quality_value(q); }

std::optional<Quality> quality_deserialize(std::string_view word) { return records::quality_from_word(word); }

}  // namespace hv::shell
