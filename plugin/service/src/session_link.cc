/*
 * Turns pasted text into a checked session link, builds such links, and prepares the computer's
 * name for display. parseSessionLink() finds the token and relay in the text, checks the token's
 * form, passes a given relay through checkRelayUrl(), and then decodes the JSON claims before the
 * token's dot. Each step runs only if the one before it succeeded, and each failure leaves through
 * fail(), which sets a message and clears the token. The functions share no mutable state.
 */
#include "plugin/service/session_link.h"

#include <unistd.h>

#include <array>

#include "base/encoding.h"
#include "base/json_reader.h"
#include "plugin/service/relay_check.h"
#include "plugin/service/src/json_number.h"

namespace hv::plugin {
namespace {

constexpr std::string_view kPasteFirst = "Paste a session link first";
constexpr std::string_view kNotALink = "This does not look like a Halvern session link";
constexpr std::string_view kUnknownServer = "The link points to an unknown server";
constexpr std::string_view kDamaged = "Session link is damaged";
constexpr std::string_view kVersion = "Session link version not supported, update the plugin";

// Plain ASCII ranges keep the result independent of the locale and make bytes above 0x7F fail.
bool isAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts exactly one dot among URL-safe base64 characters: "abc.def" passes, "abc" and "a.b.c" do
// not. A lone "." passes too and fails later, as its claims are empty.
bool validToken(std::string_view token) {
  if (token.empty()) return false;
  size_t dots = 0;
  for (char c : token) {
    if (c == '.') {
      ++dots;
    } else if (!isAlnum(c) && c != '-' && c != '_') {
      return false;
    }
  }
  return dots == 1;
}

// URL-safe base64 without padding; leftover bits are dropped. The token rule
// lets only the alphabet through, and "." ends the claims part.
std::string decodeClaims(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else v = 63;
    // For "eyJ" the values are 30, 50 and 9. The second brings count to 12 and yields "{", the
    // third brings it to 10 and yields a double quote, and 2 bits are left over. Older bits fall
    // off the top of the word, which is harmless because at most 12 are pending.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Reads the claims by their table; false when a member has a wrong type or,
// for "uid" and "exp", a value no 64-bit integer holds.
bool readClaims(const JsonValue& doc, SessionTokenClaims& claims) {
  if (const JsonValue* v = doc.find("sid")) {
    if (v->kind != JsonValue::Kind::kString) return false;
    claims.sid = v->text;
  }
  if (const JsonValue* v = doc.find("name")) {
    if (v->kind != JsonValue::Kind::kString) return false;
    claims.name = v->text;
  }
  // Both keys follow the same rule, so the loop pairs each with the field it fills; a missing key
  // leaves its field as it was.
  for (auto [key, field] : {std::pair{"uid", &claims.uid}, std::pair{"exp", &claims.exp}}) {
    if (const JsonValue* v = doc.find(key)) {
      const auto n = jsonInteger<int64_t>(*v);
      if (!n) return false;
      *field = *n;
    }
  }
  if (const JsonValue* v = doc.find("e2e")) {
    // Only the number 1 turns this on; true, "1" or any other value reads as off and is not an
    // error.
    claims.e2e = v->kind == JsonValue::Kind::kUnsigned && v->unsigned_value == 1;
  }
  if (const JsonValue* v = doc.find("v")) {
    if (!isJsonNumber(*v) && v->kind != JsonValue::Kind::kBool) return false;
    // A number no 32-bit integer holds is no version we know.
    claims.v = jsonInteger<int32_t>(*v, /*allowBool=*/true).value_or(0);
  }
  return true;
}

// Keeps the fields already filled in, such as relay and name, but clears the token, so a failed
// result cannot be used to connect.
ParsedSessionLink fail(ParsedSessionLink r, std::string_view error) {
  r.ok = false;
  r.error = std::string(error);
  r.token.clear();
  return r;
}

}  // namespace

std::string defaultRelayUrl(std::string_view serviceHost) {
  return "wss://" + std::string(serviceHost) + "/session/ws";
}

bool isValidSessionId(std::string_view sid) {
  if (sid.size() != 22) return false;
  for (char c : sid) {
    if (!isAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

std::string urlEncode(std::string_view text) { return url_escape(text); }

// The relay address is escaped because it sits inside a query value; a token that passes
// validToken needs no escaping and is appended as it is.
std::string makeSessionLink(std::string_view token, std::string_view relay, std::string_view serviceHost) {
  const std::string address = relay.empty() ? defaultRelayUrl(serviceHost) : std::string(relay);
  return std::string(kSessionLinkPrefix) + urlEncode(address) + "&token=" + std::string(token);
}

// Finds the first item with this name and decodes its value; "a%2Fb+c" becomes "a/b c". Names are
// compared undecoded and items without "=" are skipped. An empty value still counts as found,
// while out is left untouched when nothing matches.
bool queryParam(std::string_view params, std::string_view name, std::string& out) {
  while (!params.empty()) {
    const size_t amp = params.find('&');
    const std::string_view item = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos || item.substr(0, eq) != name) continue;
    const std::string_view value = item.substr(eq + 1);
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '+') {
        // Needs two hex digits after the percent sign; otherwise the sign is kept as ordinary
        // text, so "50%" stays "50%".
        out.push_back(' ');
      } else if (value[i] == '%' && i + 2 < value.size() && hexValue(value[i + 1]) >= 0 &&
                 hexValue(value[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2])));
        i += 2;
      } else {
        out.push_back(value[i]);
      }
    }
    return true;
  }
  return false;
}

ParsedSessionLink parseSessionLink(std::string_view text, std::string_view serviceHost) {
  ParsedSessionLink r;
  r.relay = defaultRelayUrl(serviceHost);
  const std::string_view link = trim(text);
  if (link.empty()) return fail(std::move(r), kPasteFirst);

  const size_t question = link.find('?');
  const size_t hash = link.find('#');
  std::string token;
  std::string relay;
  if (question == std::string_view::npos && hash == std::string_view::npos) {
    // Text without "?" or "#" is taken as a bare token. An address without parameters leaves the
    // token empty, and validToken then rejects it.
    if (!(link.size() > 2 && link.find("://") != std::string_view::npos)) token = std::string(link);
  } else {
    std::string_view query;
    if (question != std::string_view::npos) {
      // The query ends at a "#" only when that comes after the "?"; otherwise it runs to the end
      // of the text.
      const size_t end = hash != std::string_view::npos && hash > question ? hash : link.size();
      query = link.substr(question + 1, end - question - 1);
    }
    const std::string_view fragment =
        hash != std::string_view::npos ? link.substr(hash + 1) : std::string_view();
    // The query wins over the fragment, and each parameter is looked up separately, so the two may
    // come from different places.
    if (!queryParam(query, "token", token)) queryParam(fragment, "token", token);
    if (!queryParam(query, "relay", relay)) queryParam(fragment, "relay", relay);
  }

  if (!validToken(token)) return fail(std::move(r), kNotALink);
  if (!relay.empty()) {
    const RelayCheck check = checkRelayUrl(relay, serviceHost);
    if (!check.ok) return fail(std::move(r), kUnknownServer);
    r.relay = check.url;
  }

  // validToken has ensured that there is a dot, so find cannot fail here.
  const auto doc = json_read(decodeClaims(std::string_view(token).substr(0, token.find('.'))));
  if (!doc || !doc->is_object()) return fail(std::move(r), kDamaged);
  SessionTokenClaims claims;
  if (!readClaims(*doc, claims)) return fail(std::move(r), kDamaged);
  // Copied before the version check, so that a link of another version still reports its session
  // and name.
  r.sid = claims.sid;
  r.name = claims.name;
  r.uid = claims.uid;
  r.exp = claims.exp;
  r.e2e = claims.e2e;
  if (claims.v != 1 || claims.sid.empty()) return fail(std::move(r), kVersion);
  r.token = std::move(token);
  r.ok = true;
  return r;
}

std::string cleanDeviceName(std::string_view raw) {
  std::string name;
  for (char c : raw.substr(0, 60)) {
    const auto b = static_cast<unsigned char>(c);
    // Works byte by byte, so a two-byte UTF-8 letter becomes two question marks.
    name.push_back(b < 0x20 || b >= 0x7F ? '?' : c);
  }
  // The minimum of 7 keeps a name that is nothing but ".local" from becoming empty; "studio.local"
  // becomes "studio".
  if (name.size() >= 7 && name.ends_with(".local")) name.resize(name.size() - 6);
  return name.empty() ? "Computer" : name;
}

std::string deviceName() {
  std::array<char, 256> buffer{};
  if (gethostname(buffer.data(), buffer.size()) != 0) return cleanDeviceName("");
  // gethostname need not terminate a name it had to cut short.
  buffer.back() = '\0';
  return cleanDeviceName(buffer.data());
}

}  // namespace hv::plugin
