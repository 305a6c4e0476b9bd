/*
 * Turns one line of JSON from the engine into a typed event, chosen by its "event" string. A line
 * that is not an object, names no known event or lacks a field that event needs gives nullopt, so
 * a caller can tell it from a real event. The shared `id` is read once before the branches, and
 * each branch decides whether it can do without it. Recognised text and error messages are cut to
 * a character limit on the way.
 */
#include "desktop/translate/rules/engine_reader.h"

#include <string>

#include "base/json_reader.h"
#include "base/utf8.h"

namespace hv::translate {
namespace {

constexpr size_t kTextChars = 2000;
constexpr size_t kMessageChars = 200;
constexpr size_t kMaxHyps = 8;

// Null when the member is absent or not a string, so callers test both with one check. The pointer
// leads into the parsed document and must not outlive it.
const JsonValue* text_field(const JsonValue& o, std::string_view key) {
  const JsonValue* v = o.find(key);
  return v && v->kind == JsonValue::Kind::kString ? v : nullptr;
}

std::string cut(const std::string& text, size_t chars) { return std::string(utf8_truncate_chars(text, chars)); }

}  // namespace

std::optional<EngineEvent> translate_engine_reader(std::string_view line) {
  auto doc = json_read(line, {.duplicates = JsonDuplicates::kKeep});
  if (!doc || !doc->is_object()) return std::nullopt;
  const JsonValue& o = *doc;
  const JsonValue* kind = text_field(o, "event");
  if (!kind) return std::nullopt;
  // Stays empty for a missing, negative, fractional or textual id. "asr", "final" and "mt" then
  // refuse the line, while "error" passes the empty id on.
  std::optional<uint64_t> id;
  if (const JsonValue* v = o.find("id"); v && v->kind == JsonValue::Kind::kUnsigned) id = v->unsigned_value;
  const std::string& event = kind->text;

  if (event == "ready") {
    if (!text_field(o, "version")) return std::nullopt;
    return EngineReady{};
  }
  if (event == "loaded") {
    const JsonValue* models = o.find("models");
    if (!models || !models->is_array()) return std::nullopt;
    return EngineLoaded{};
  }
  if (event == "vad") {
    const JsonValue* end = o.find("end");
    const JsonValue* p = o.find("p");
    if (!end || end->kind != JsonValue::Kind::kUnsigned || !p || !p->is_array()) return std::nullopt;
    EngineVad vad{.end = end->unsigned_value};
    // Items that are not numbers are skipped without a placeholder, so `p` can be shorter than the
    // array sent and positions may shift.
    for (const JsonValue& x : p->items) {
      if (x.kind == JsonValue::Kind::kUnsigned) vad.p.push_back(float(x.unsigned_value));
      else if (x.kind == JsonValue::Kind::kNegative) vad.p.push_back(float(x.negative_value));
      else if (x.kind == JsonValue::Kind::kFloat) vad.p.push_back(float(x.float_value));
    }
    return vad;
  }
  if (event == "asr" || event == "final") {
    const JsonValue* text = text_field(o, "text");
    if (!text || !id) return std::nullopt;
    if (event == "asr") return EngineAsr{*id, cut(text->text, kTextChars)};
    return EngineFinal{*id, cut(text->text, kTextChars)};
  }
  if (event == "partial") {
    const JsonValue* text = text_field(o, "text");
    if (!text) return std::nullopt;
    return EnginePartial{cut(text->text, kTextChars)};
  }
  if (event == "mt") {
    const JsonValue* hyps = o.find("hyps");
    if (!hyps || !hyps->is_array() || !id) return std::nullopt;
    EngineMt mt{.id = *id};
    for (const JsonValue& h : hyps->items) {
      // The limit counts accepted hypotheses, so skipped items do not use it up. Their text is
      // kept at full length, unlike that of the other events.
      if (mt.hyps.size() == kMaxHyps) break;
      if (!h.is_object()) continue;
      if (const JsonValue* t = text_field(h, "text")) mt.hyps.push_back(t->text);
    }
    return mt;
  }
  if (event == "error") {
    const JsonValue* code = text_field(o, "code");
    if (!code) return std::nullopt;
    // The message is optional: without one the event still carries its code and an empty message.
    const JsonValue* message = text_field(o, "message");
    return EngineError{id, code->text, message ? cut(message->text, kMessageChars) : std::string()};
  }
  return std::nullopt;
}

// Both halves must hold: a code about the model and a message that points at the streaming one.
// `rfind` with position 0 is a prefix test, so "asr_stream" counts at the start of the message and
// not further in.
bool is_streaming_model_error(std::string_view code, std::string_view message) {
  const bool model_fault =
      code == "bad_path" || code == "model_error" || code == "model_missing" || code == "model_checksum";
  return model_fault &&
         (message.find("asr/nemotron-streaming") != std::string_view::npos || message.rfind("asr_stream", 0) == 0);
}

}  // namespace hv::translate
