#include "desktop/records/peer_message.h"

#include <array>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/json.h"
#include "desktop/records/src/json_fields.h"

namespace hv::records {
namespace {

using namespace json_fields;
using Members = std::vector<std::pair<std::string, json>>;

// Parses the body with a SAX handler so that the members of the top-level
// object are kept in document order with their duplicates (a document tree
// would keep only the last of two equal keys). Nested values become trees.
class TopLevelCollector {
 public:
  enum class Kind { kNone, kScalar, kObject, kArray };

  Kind kind = Kind::kNone;
  json scalar;
  Members members;
  std::vector<json> elements;
  std::string error;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(json::object(), Kind::kObject); }
  bool start_array(std::size_t) { return open(json::array(), Kind::kArray); }
  bool key(json::string_t& k) {
    if (frames_.empty()) {
      top_key_ = std::move(k);
    } else {
      frames_.back().key = std::move(k);
    }
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { return fail(e.what()); }

 private:
  struct Frame {
    json value;
    std::string key;  // pending key when value is an object
  };

  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }

  bool open(json container, Kind top_kind) {
    if (++depth_ > kJsonMaxDepth) return fail("recursion limit exceeded");
    if (depth_ == 1) {
      kind = top_kind;
      return true;
    }
    frames_.push_back({std::move(container), {}});
    return true;
  }

  bool close() {
    --depth_;
    if (frames_.empty()) return true;  // the top-level container ends
    json done = std::move(frames_.back().value);
    frames_.pop_back();
    return put(std::move(done));
  }

  bool put(json v) {
    if (depth_ == 0) {
      kind = Kind::kScalar;
      scalar = std::move(v);
    } else if (frames_.empty()) {
      if (kind == Kind::kObject) {
        members.emplace_back(std::move(top_key_), std::move(v));
      } else {
        elements.push_back(std::move(v));
      }
    } else if (auto& f = frames_.back(); f.value.is_object()) {
      f.value[f.key] = std::move(v);
    } else {
      f.value.push_back(std::move(v));
    }
    return true;
  }

  int depth_ = 0;
  std::vector<Frame> frames_;
  std::string top_key_;
};

Error read_langs(const json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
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

template <class V>
Result<Msg, std::string> read_object(const Members& members) {
  using S = Schema<V>;
  V out;
  std::array<bool, S::kFields.size()> seen{};
  for (const auto& [key, value] : members) {
    for (size_t i = 0; i < S::kFields.size(); ++i) {
      if (S::kFields[i] != key) continue;
      if (seen[i]) return Unexpected(duplicate_field(key));
      if (auto e = S::read(i, value, out)) return Unexpected(std::move(*e));
      seen[i] = true;
    }
  }
  for (size_t i = 0; i < S::kFields.size(); ++i) {
    if (!seen[i]) return Unexpected(missing_field(S::kFields[i]));
  }
  return Msg(std::move(out));
}

template <class V>
Result<Msg, std::string> read_array(std::span<const json> values) {
  using S = Schema<V>;
  constexpr size_t n = S::kFields.size();
  V out;
  for (size_t i = 0; i < std::min(n, values.size()); ++i) {
    if (auto e = S::read(i, values[i], out)) return Unexpected(std::move(*e));
  }
  if (values.size() < n) {
    return Unexpected(invalid_length(
        values.size(), fmt::format("struct variant Msg::{} with {} element{}", S::kName, n, n == 1 ? "" : "s")));
  }
  if (values.size() > n) return Unexpected(invalid_length(values.size(), fmt::format("{} elements in sequence", n)));
  return Msg(std::move(out));
}

using Reader = Result<Msg, std::string> (*)(const Members*, std::span<const json>);

template <class V>
Result<Msg, std::string> read_variant(const Members* members, std::span<const json> values) {
  return members ? read_object<V>(*members) : read_array<V>(values);
}

struct VariantEntry {
  std::string_view tag;
  Reader read;
};
constexpr std::array<VariantEntry, 5> kVariants = {{
    {Schema<MsgHello>::kTag, &read_variant<MsgHello>},
    {Schema<MsgWant>::kTag, &read_variant<MsgWant>},
    {Schema<MsgCaption>::kTag, &read_variant<MsgCaption>},
    {Schema<MsgCaptionTr>::kTag, &read_variant<MsgCaptionTr>},
    {Schema<MsgTrServer>::kTag, &read_variant<MsgTrServer>},
}};

Result<Reader, std::string> read_tag(const json& v) {
  if (!v.is_string()) return Unexpected(invalid_type(v, "variant identifier"));
  const auto& s = v.get_ref<const std::string&>();
  for (const auto& entry : kVariants)
    if (entry.tag == s) return entry.read;
  return Unexpected(fmt::format("unknown variant `{}`, expected one of `hello`, `want`, `cap`, `cap_tr`, `tr_srv`", s));
}

}  // namespace

Result<Msg, std::string> msg_deserialize(std::string_view body) {
  TopLevelCollector c;
  bool parsed = false;
  try {
    parsed = json::sax_parse(body, &c, json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return Unexpected(std::string(e.what()));
  }
  if (!parsed) return Unexpected(c.error.empty() ? std::string("invalid JSON") : c.error);

  using Kind = TopLevelCollector::Kind;
  if (c.kind == Kind::kObject) {
    std::optional<Reader> reader;
    for (const auto& [key, value] : c.members) {
      if (key != "t") continue;
      if (reader) return Unexpected(duplicate_field("t"));
      auto r = read_tag(value);
      if (!r) return Unexpected(r.error());
      reader = *r;
    }
    if (!reader) return Unexpected(missing_field("t"));
    return (*reader)(&c.members, {});
  }
  if (c.kind == Kind::kArray) {
    if (c.elements.empty()) return Unexpected(missing_field("t"));
    auto r = read_tag(c.elements[0]);
    if (!r) return Unexpected(r.error());
    return (*r)(nullptr, std::span<const json>(c.elements).subspan(1));
  }
  return Unexpected(invalid_type(c.scalar, "internally tagged enum Msg"));
}

std::string msg_serialize(const Msg& msg) {
  return std::visit(
      [](const auto& m) {
        using S = Schema<std::decay_t<decltype(m)>>;
        nlohmann::ordered_json o;
        o["t"] = S::kTag;
        S::write(m, o);
        return json_compact(o);
      },
      msg);
}

}  // namespace hv::records
