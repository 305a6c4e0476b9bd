/*
 * Converts three records between structs and JSON: the room policy, the per-leaf record and the
 * data sent along with a commit. A reader tests the size, parses the JSON, then matches the
 * fields; broken input gives malformed, while an absent extension or a disallowed policy value
 * gives rules. Writers store an object under its extension type in the given list, except that the
 * commit record becomes plain bytes. Readers take a positional array as well as an object, so the
 * order of the key lists is part of the format.
 */
#include "desktop/e2e/group_records.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/json.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "desktop/e2e/src/json_fields.h"

namespace hv::e2e {
namespace {

using json_fields::get;
using Extensions = std::vector<mls::Extension>;

const mls::Extension* find(const Extensions& list, uint16_t type) {
  auto it = std::find_if(list.begin(), list.end(), [&](const mls::Extension& e) { return e.type == type; });
  return it == list.end() ? nullptr : &*it;
}

// Replaces an extension of the same type where it stands or appends a new one, so writing a record
// twice does not duplicate it.
Extensions set(Extensions list, uint16_t type, std::string_view data) {
  mls::Extension ext{type, Bytes(data.begin(), data.end())};
  auto it = std::find_if(list.begin(), list.end(), [&](const mls::Extension& e) { return e.type == type; });
  if (it != list.end()) {
    *it = std::move(ext);
  } else {
    list.push_back(std::move(ext));
  }
  return list;
}

// The members of an object by name, or of an array by position; an array
// may be shorter than `keys` only when `trailing_optional`.
class Fields {
 public:
  Fields(const JsonValue& doc, std::initializer_list<std::string_view> keys, bool trailing_optional)
      : doc_(doc), keys_(keys) {
    // This tests just the shape. A member missing from an object shows up later as a null from
    // at(), which the get functions turn into false; names outside `keys` are ignored, but surplus
    // array items fail.
    ok_ = doc.is_object() ||
          (doc.is_array() && (trailing_optional ? doc.items.size() <= keys.size() : doc.items.size() == keys.size()));
  }
  bool ok() const { return ok_; }
  const JsonValue* at(size_t i) const {
    if (doc_.is_object()) return doc_.find(keys_[i]);
    return i < doc_.items.size() ? &doc_.items[i] : nullptr;
  }

 private:
  const JsonValue& doc_;
  std::vector<std::string_view> keys_;  // the list given to the constructor dies with it
  bool ok_ = false;
};

std::optional<HvPolicy> read_policy(std::string_view json) {
  auto doc = json_read(json);
  if (!doc) return std::nullopt;
  // The numbers passed to at() below are positions in this list, which is also the item order of
  // the array form. All five members are required.
  Fields f(*doc, {"v", "sid", "room_cap", "e2e", "door"}, false);
  HvPolicy p;
  if (!f.ok() || !get(f.at(0), p.v) || !get(f.at(1), p.sid) || !get(f.at(2), p.room_cap) ||
      !get(f.at(3), p.e2e) || !get(f.at(4), p.door)) {
    return std::nullopt;
  }
  return p;
}

std::optional<HvLeaf> read_leaf(std::string_view json) {
  auto doc = json_read(json);
  if (!doc) return std::nullopt;
  Fields f(*doc, {"t", "app", "pr"}, false);
  HvLeaf l;
  if (!f.ok() || !get(f.at(0), l.t) || !get(f.at(1), l.app) || !get(f.at(2), l.pr)) return std::nullopt;
  return l;
}

std::optional<CommitAd> read_ad(std::string_view json) {
  auto doc = json_read(json);
  if (!doc) return std::nullopt;
  // Trailing items may be left out: [null, ["a"]] gives no stmt, one rev and an empty pres. Null
  // counts as absent for stmt alone; a null rev or pres is refused.
  Fields f(*doc, {"stmt", "rev", "pres"}, true);
  if (!f.ok()) return std::nullopt;
  CommitAd ad;
  if (const JsonValue* stmt = f.at(0); stmt != nullptr && stmt->kind != JsonValue::Kind::kNull) {
    std::string text;
    if (!get(stmt, text)) return std::nullopt;
    ad.stmt = std::move(text);
  }
  if (const JsonValue* rev = f.at(1); rev != nullptr && !get(rev, ad.rev)) return std::nullopt;
  if (const JsonValue* pres = f.at(2); pres != nullptr && !get(pres, ad.pres)) return std::nullopt;
  return ad;
}

}  // namespace

std::string app_text_cut(std::string_view text) {
  return std::string(utf8_truncate_bytes(utf8_truncate_chars(text, kHvLeafMaxApp), kHvLeafMaxApp));
}

Result<HvPolicy, E2eError> hv_policy_read(const Extensions& context_extensions) {
  const mls::Extension* ext = find(context_extensions, kExtHvPolicy);
  if (ext == nullptr) return rules("no hv_policy");
  if (ext->data.size() > kHvPolicyMaxLen) return malformed("hv_policy size");
  std::optional<HvPolicy> p = read_policy(as_chars(ext->data));
  if (!p) return malformed("hv_policy");
  // Readable JSON with values outside these is a rules error, not a malformed one. A cap of 1 is
  // accepted here, although room_create_group writes at least 2.
  if (p->v != 2 || p->e2e != "required" || p->room_cap < 1 || p->room_cap > 32) return rules("hv_policy fields");
  return std::move(*p);
}

Result<Extensions, E2eError> hv_policy_write(const HvPolicy& policy, Extensions extensions) {
  if (!utf8_valid(policy.sid) || !utf8_valid(policy.e2e)) return malformed("policy");
  // ordered_json keeps the members in the order assigned, where nlohmann::json would sort them by
  // name.
  nlohmann::ordered_json j;
  j["v"] = policy.v;
  j["sid"] = policy.sid;
  j["room_cap"] = policy.room_cap;
  j["e2e"] = policy.e2e;
  j["door"] = policy.door;
  return set(std::move(extensions), kExtHvPolicy, json_compact(j));
}

Result<Extensions, E2eError> leaf_extension_write(const HvLeaf& leaf, Extensions extensions) {
  if (!utf8_valid(leaf.t) || !utf8_valid(leaf.app)) return malformed("hv_leaf");
  nlohmann::ordered_json j;
  j["t"] = leaf.t;
  j["app"] = leaf.app;
  j["pr"] = leaf.pr;
  const std::string text = json_compact(j);
  // Measured on the finished JSON, since quoting and escapes add to the raw text.
  if (text.size() > kHvLeafMaxLen) return malformed("hv_leaf size");
  return set(std::move(extensions), kExtHvLeaf, text);
}

Result<HvLeaf, E2eError> leaf_extension_read(const Extensions& leaf_extensions) {
  const mls::Extension* ext = find(leaf_extensions, kExtHvLeaf);
  if (ext == nullptr) return rules("leaf without hv_leaf");
  if (ext->data.size() > kHvLeafMaxLen) return malformed("hv_leaf size");
  std::optional<HvLeaf> l = read_leaf(as_chars(ext->data));
  if (!l) return malformed("hv_leaf");
  return std::move(*l);
}

Bytes commit_ad_encode(const CommitAd& ad) {
  // Empty bytes mean an empty record, and commit_ad_read turns them back into CommitAd{}. Text
  // that is not UTF-8 also yields empty bytes.
  if (!ad.stmt && ad.rev.empty() && ad.pres.empty()) return {};
  if ((ad.stmt && !utf8_valid(*ad.stmt)) ||
      !std::all_of(ad.rev.begin(), ad.rev.end(), [](const std::string& t) { return utf8_valid(t); })) {
    return {};
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (ad.stmt) j["stmt"] = *ad.stmt;
  if (!ad.rev.empty()) j["rev"] = ad.rev;
  if (!ad.pres.empty()) j["pres"] = ad.pres;
  const std::string text = json_compact(j);
  return Bytes(text.begin(), text.end());
}

Result<CommitAd, E2eError> commit_ad_read(ByteSpan data) {
  if (data.empty()) return CommitAd{};
  if (data.size() > kCommitAdMaxLen) return malformed("commit ad size");
  std::optional<CommitAd> ad = read_ad(as_chars(data));
  if (!ad) return malformed("commit ad");
  // The size cap above already bounds the parse; these limits then hold for each list separately.
  if (ad->rev.size() > kCommitAdMaxList || ad->pres.size() > kCommitAdMaxList) return malformed("commit ad lists");
  return std::move(*ad);
}

}  // namespace hv::e2e
