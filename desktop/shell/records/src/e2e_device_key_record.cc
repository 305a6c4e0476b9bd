/*
 * Converts the device key between raw bytes and its JSON form with two Base64 texts. Parsing
 * yields a key only when both texts decode to the exact lengths, and wipes the decoded seed and
 * its text before returning. Writing wipes its temporary seed text the same way.
 */
#include "desktop/shell/records/e2e_device_key_record.h"

#include "base/encoding.h"
#include "base/json_reader.h"
#include "base/secure_wipe.h"

namespace hv::shell {

std::optional<E2eDeviceKey> e2e_device_key_parse(std::string_view text) {
  auto doc = json_read(text);
  if (!doc) return std::nullopt;
  std::optional<E2eDeviceKey> out;
  const JsonValue* s = doc->is_object() ? doc->find("s") : nullptr;
  const JsonValue* d = doc->is_object() ? doc->find("d") : nullptr;
  if (s && d && s->kind == JsonValue::Kind::kString && d->kind == JsonValue::Kind::kString) {
    std::optional<Bytes> seed = base64url_decode(s->text);
    std::optional<Bytes> id = base64url_decode(d->text);
    if (seed && id && seed->size() == 32 && id->size() == 16) {
      E2eDeviceKey key;
      key.seed = e2e::Secret32(*seed);
      std::copy(id->begin(), id->end(), key.device_id.begin());
      out = std::move(key);
    }
    if (seed) secure_wipe(seed->data(), seed->size());
  }
  // Wiping waits until decoding is done, as `s` points into `doc`. The cast is legal because `doc`
  // itself is not const.
  if (s && !s->text.empty()) secure_wipe(const_cast<char*>(s->text.data()), s->text.size());
  return out;
}

std::string e2e_device_key_stored_form(const E2eDeviceKey& key) {
  std::string seed = base64url_encode(key.seed.span());
  std::string out;
  // The text takes 80 characters: 6 + 22 for the id, 7 + 43 for the seed and 2 to close.
  out.reserve(96);  // no regrowth, so no stray copy of the seed
  out += "{\"d\":\"";
  out += base64url_encode(key.device_id);
  out += "\",\"s\":\"";
  out += seed;
  out += "\"}";
  secure_wipe(seed.data(), seed.size());
  return out;
}

}  // namespace hv::shell
