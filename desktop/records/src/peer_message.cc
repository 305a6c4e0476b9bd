/*
 * Turns JSON text into a Msg and back, with the member "t" naming the variant. Schema<V> holds
 * what differs between variants: the tag, the field names, and how fields are read and written.
 * msg_deserialize parses the text, finds the tag, looks up a reader in kVariants and hands it the
 * whole document, which may be an object or an array with the tag first. msg_serialize goes the
 * other way through the same Schema and writes the object form.
 */
#include "desktop/records/peer_message.h"

#include <array>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_reader.h"
#include "desktop/records/src/json_fields.h"

namespace hv::records {
namespace {

using namespace json_fields;
using Members = std::span<const JsonMember>;

Error read_langs(const json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  // Collected apart and moved out at the end, so a bad element leaves the caller's list as it was.
  std::vector<std::string> langs;
  langs.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return invalid_type(e, "a string");
    langs.push_back(e.get<std::string>());
  }
  out = std::move(langs);
  return std::nullopt;
}

// The fields of each variant, in the order of its JSON form.
template <class V>
struct Schema;

// The index passed to read is a position in kFields, so the switch must follow that order, with
// default standing for the last field. The same order fixes the positions in the array form. The
// callers loop below kFields.size(), so default is not reached by an unknown index.
template <>
struct Schema<MsgHello> {
  static constexpr std::string_view kTag = "hello", kName = "Hello";
  static constexpr std::array<std::string_view, 4> kFields = {"pk", "conn", "ver", "tr"};
  static Error read(size_t i, const json& v, MsgHello& m) {
    switch (i) {
      case 0: return read_string(v, m.pk);
      case 1: return read_u32(v, m.conn);
      case 2: return read_string(v, m.ver);
      default: return read_u32(v, m.tr);
    }
  }
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // members in the text.
  static void write(const MsgHello& m, nlohmann::ordered_json& o) {
    o["pk"] = m.pk;
    o["conn"] = m.conn;
    o["ver"] = m.ver;
    o["tr"] = m.tr;
  }
};

template <>
struct Schema<MsgWant> {
  static constexpr std::string_view kTag = "want", kName = "Want";
  static constexpr std::array<std::string_view, 1> kFields = {"langs"};
  // With a single field there is nothing to choose, so the index is ignored.
  static Error read(size_t, const json& v, MsgWant& m) { return read_langs(v, m.langs); }
  static void write(const MsgWant& m, nlohmann::ordered_json& o) { o["langs"] = m.langs; }
};

template <>
struct Schema<MsgCaption> {
  static constexpr std::string_view kTag = "cap", kName = "Caption";
  static constexpr std::array<std::string_view, 5> kFields = {"seq", "lang", "text", "fin", "ms"};
  static Error read(size_t i, const json& v, MsgCaption& m) {
    switch (i) {
      case 0: return read_u32(v, m.seq);
      case 1: return read_string(v, m.lang);
      case 2: return read_string(v, m.text);
      case 3: return read_bool(v, m.fin);
      default: return read_u64(v, m.ms);
    }
  }
  static void write(const MsgCaption& m, nlohmann::ordered_json& o) {
    o["seq"] = m.seq;
    o["lang"] = m.lang;
    o["text"] = m.text;
    o["fin"] = m.fin;
    o["ms"] = m.ms;
  }
};

template <>
struct Schema<MsgCaptionTr> {
  static constexpr std::string_view kTag = "cap_tr", kName = "CaptionTr";
  static constexpr std::array<std::string_view, 4> kFields = {"seq", "lang", "text", "via"};
  static Error read(size_t i, const json& v, MsgCaptionTr& m) {
    switch (i) {
      case 0: return read_u32(v, m.seq);
      case 1: return read_string(v, m.lang);
      case 2: return read_string(v, m.text);
      default: return read_string(v, m.via);
    }
  }
  static void write(const MsgCaptionTr& m, nlohmann::ordered_json& o) {
    o["seq"] = m.seq;
    o["lang"] = m.lang;
    o["text"] = m.text;
    o["via"] = m.via;
  }
};

template <>
struct Schema<MsgTrServer> {
  static constexpr std::string_view kTag = "tr_srv", kName = "TrServer";
  static constexpr std::array<std::string_view, 1> kFields = {"on"};
  static Error read(size_t, const json& v, MsgTrServer& m) { return read_bool(v, m.on); }
  static void write(const MsgTrServer& m, nlohmann::ordered_json& o) { o["on"] = m.on; }
};

// Members in document order with their repeats: a known field given twice
// fails, unknown ones are skipped.
template <class V>
Result<Msg, std::string> read_object(Members members) {
  using S = Schema<V>;
  // A field that was not given never leaves this function with its initial value, because the loop
  // over seen at the end refuses the message.
  V out;
  std::array<bool, S::kFields.size()> seen{};
  for (const auto& [key, value] : members) {
    for (size_t i = 0; i < S::kFields.size(); ++i) {
      // The tag member "t" is in no kFields list, so it passes through here as an unknown key.
      if (S::kFields[i] != key) continue;
      // Tested before the value is read, so a repeated field is reported as a duplicate even when
      // its second value has the wrong type.
      if (seen[i]) return Unexpected(duplicate_field(key));
      if (auto e = S::read(i, json_tree(value), out)) return Unexpected(std::move(*e));
      seen[i] = true;
    }
  }
  // Runs after the whole object was read, so a bad value is reported before a missing field, and
  // of several missing fields the first in kFields is named.
  for (size_t i = 0; i < S::kFields.size(); ++i) {
    if (!seen[i]) return Unexpected(missing_field(S::kFields[i]));
  }
  return Msg(std::move(out));
}

template <class V>
Result<Msg, std::string> read_array(std::span<const JsonValue> values) {
  using S = Schema<V>;
  constexpr size_t n = S::kFields.size();
  V out;
  // The elements present are read before the length is judged, so a wrong type in a short array is
  // reported ahead of the length.
  for (size_t i = 0; i < std::min(n, values.size()); ++i) {
    if (auto e = S::read(i, json_tree(values[i]), out)) return Unexpected(std::move(*e));
  }
  // The tag is not counted: ["want"] gives "invalid length 0, expected struct variant Msg::Want
  // with 1 element".
  if (values.size() < n) {
    return Unexpected(invalid_length(
        values.size(), fmt::format("struct variant Msg::{} with {} element{}", S::kName, n, n == 1 ? "" : "s")));
  }
  if (values.size() > n) return Unexpected(invalid_length(values.size(), fmt::format("{} elements in sequence", n)));
  return Msg(std::move(out));
}

using Reader = Result<Msg, std::string> (*)(const JsonValue& body);

template <class V>
Result<Msg, std::string> read_variant(const JsonValue& body) {
  // The array form drops its first item, the tag. subspan(1) needs at least one item, which
  // msg_deserialize has checked before it looks up the reader.
  return body.is_object() ? read_object<V>(body.members) : read_array<V>(std::span(body.items).subspan(1));
}

struct VariantEntry {
  std::string_view tag;
  Reader read;
};
// A new variant needs a Schema, an entry here, and its tag in the error text of read_tag, which is
// written out by hand.
constexpr std::array<VariantEntry, 5> kVariants = {{
    {Schema<MsgHello>::kTag, &read_variant<MsgHello>},
    {Schema<MsgWant>::kTag, &read_variant<MsgWant>},
    {Schema<MsgCaption>::kTag, &read_variant<MsgCaption>},
    {Schema<MsgCaptionTr>::kTag, &read_variant<MsgCaptionTr>},
    {Schema<MsgTrServer>::kTag, &read_variant<MsgTrServer>},
}};

// Matches the tag exactly, including case, and returns the function that reads that variant's
// body.
Result<Reader, std::string> read_tag(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::kString) return Unexpected(invalid_type(json_tree(v), "variant identifier"));
  for (const auto& entry : kVariants)
    if (entry.tag == v.text) return entry.read;
  return Unexpected(
      fmt::format("unknown variant `{}`, expected one of `hello`, `want`, `cap`, `cap_tr`, `tr_srv`", v.text));
}

}  // namespace

Result<Msg, std::string> msg_deserialize(std::string_view body) {
  // Repeated members are kept so that a repeated field can be refused by name.
  auto doc = json_read(body, {.duplicates = JsonDuplicates::kKeep});
  if (!doc) return Unexpected(doc.error().message);
  if (doc->is_object()) {
    std::optional<Reader> reader;
    // The scan goes on after the tag is found, so "t" may stand anywhere and a second one is
    // refused. The fields are read only afterwards, so a bad tag is reported before a bad field.
    for (const auto& [key, value] : doc->members) {
      if (key != "t") continue;
      if (reader) return Unexpected(duplicate_field("t"));
      auto r = read_tag(value);
      if (!r) return Unexpected(r.error());
      reader = *r;
    }
    if (!reader) return Unexpected(missing_field("t"));
    return (*reader)(*doc);
  }
  if (doc->is_array()) {
    // An empty array has no place for the tag, so it gets the same error as an object without "t".
    if (doc->items.empty()) return Unexpected(missing_field("t"));
    auto r = read_tag(doc->items[0]);
    if (!r) return Unexpected(r.error());
    return (*r)(*doc);
  }
  return Unexpected(invalid_type(json_tree(*doc), "internally tagged enum Msg"));
}

std::string msg_serialize(const Msg& msg) {
  return std::visit(
      [](const auto& m) {
        using S = Schema<std::decay_t<decltype(m)>>;
        nlohmann::ordered_json o;
        // Set first so that the tag leads the text, as in {"t":"tr_srv","on":true}. A type in Msg
        // without a Schema would fail to compile here.
        o["t"] = S::kTag;
        S::write(m, o);
        return json_compact(o);
      },
      msg);
}

}  // namespace hv::records
