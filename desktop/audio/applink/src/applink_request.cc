/*
 * Turns a parsed request into calls on AppLinkHost and the results into reply objects, and keeps
 * the last plug-in report. applink_client_session() picks the reply by op and applink_reply_line()
 * makes it a line; applink_transport() yields no reply of its own. Failures of service calls
 * become numbers in the reply's "status" member. The report is the one piece of shared state, and
 * since connection threads write it while others may read it, each access holds g_report_mu.
 */
#include <nlohmann/json.hpp>

#include <cmath>
#include <mutex>

#include "base/mutex.h"
#include "base/utf8.h"
#include "desktop/audio/applink/applink.h"

namespace hv::applink {
namespace {

using Kind = JsonValue::Kind;

Mutex g_report_mu;
std::optional<PluginReport> g_report GUARDED_BY(g_report_mu);

// The first `max_chars` characters of a string member that are not control
// characters; empty when the member is missing or not a string.
std::string clean_text(const JsonValue& object, std::string_view key, size_t max_chars) {
  const JsonValue* v = object.find(key);
  if (v == nullptr || v->kind != Kind::kString) return {};
  std::string out;
  size_t kept = 0;
  for (size_t pos = 0; pos < v->text.size() && kept < max_chars;) {
    char32_t cp = 0;
    // A length of 0 means that no character could be decoded here; what was kept up to this point
    // is returned.
    const size_t len = utf8_decode(v->text, pos, cp);
    if (len == 0) break;
    // Drops U+0000 to U+001F and U+007F to U+009F. Dropped characters do not use up max_chars, and
    // the limit counts characters, not bytes: 40 of them can take 160 bytes.
    if (cp > 0x1F && (cp < 0x7F || cp > 0x9F)) {
      out.append(v->text, pos, len);
      ++kept;
    }
    pos += len;
  }
  return out;
}

// Accepts each of the three number kinds, so a bpm sent as 120 and one sent as 120.5 both work.
// Large integers may lose precision as a double.
std::optional<double> number(const JsonValue* v) {
  if (v == nullptr) return std::nullopt;
  switch (v->kind) {
    case Kind::kUnsigned: return static_cast<double>(v->unsigned_value);
    case Kind::kNegative: return static_cast<double>(v->negative_value);
    case Kind::kFloat: return v->float_value;
    default: return std::nullopt;
  }
}

bool boolean(const JsonValue* v) { return v != nullptr && v->kind == Kind::kBool && v->boolean; }

// A non-negative integer, 0 as 1 and at most 32; 4 for anything else.
uint32_t meter_part(const JsonValue* v) {
  if (v == nullptr || v->kind != Kind::kUnsigned) return 4;
  if (v->unsigned_value == 0) return 1;
  // The minimum is taken in 64 bits before the cast; casting first would turn 4294967296 into 0.
  // So 7 stays 7 and 40 becomes 32.
  return static_cast<uint32_t>(std::min<uint64_t>(v->unsigned_value, 32));
}

bool session_id_valid(std::string_view sid) {
  if (sid.size() != 22) return false;
  for (char c : sid) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

nlohmann::json status_only(int status) { return {{"status", status}}; }

}  // namespace

void applink_record_client(const JsonValue& client, Clock::TimePoint now) {
  // The new report replaces the old one as a whole: a member that this request lacks ends up empty
  // and does not keep its earlier value. The text is cleaned before the lock is taken, which keeps
  // the locked part short.
  PluginReport report;
  report.daw = clean_text(client, "daw", 40);
  const JsonValue* mode = client.find("mode");
  if (mode != nullptr && mode->kind == Kind::kString && (mode->text == "send" || mode->text == "receive")) {
    report.mode = mode->text;
  }
  report.ver = clean_text(client, "ver", 16);
  report.seen = now;
  MutexLock lock(g_report_mu);
  g_report = std::move(report);
}

std::optional<PluginReport> applink_plugin_report() {
  MutexLock lock(g_report_mu);
  return g_report;
}

void applink_plugin_report_reset() {
  MutexLock lock(g_report_mu);
  g_report.reset();
}

nlohmann::json applink_plugin_status(Clock::TimePoint now) {
  MutexLock lock(g_report_mu);
  if (!g_report) return {{"seen_ms", nullptr}};
  // `now` is read before the lock, so another thread may have stored a later `seen` meanwhile; the
  // age is then 0 and not negative.
  const auto age = now < g_report->seen ? Clock::Duration::zero() : now - g_report->seen;
  return {{"seen_ms", std::chrono::duration_cast<std::chrono::milliseconds>(age).count()},
          {"daw", g_report->daw},
          {"mode", g_report->mode},
          {"ver", g_report->ver}};
}

nlohmann::json applink_plugin_status() { return applink_plugin_status(SystemClock::instance().now()); }

int applink_mapped_status(const service::ApiError& error) {
  using K = service::ApiError::Kind;
  switch (error.kind) {
    case K::kSignedOut: return 401;
    case K::kRemoved: return 403;
    case K::kEnded: return 410;
    // The service's own status passes through unchanged, so an answered 503 reaches the plug-in as
    // 503, while a network failure becomes 502.
    case K::kAnswered: return error.status;
    case K::kNetwork:
    case K::kUnexpected: break;
  }
  return 502;
}

void applink_transport(AppLinkHost& host, const JsonValue& request) {
  const std::optional<double> bpm = number(request.find("bpm"));
  const std::optional<double> ppq = number(request.find("ppq"));
  // The comparison is negated so that a NaN bpm fails it too. Bad values are dropped silently,
  // before the host is asked anything.
  if (!bpm || !(*bpm >= 1 && *bpm <= 999) || !ppq || !std::isfinite(*ppq)) return;
  if (!host.i_am_host()) return;
  host.send_transport({.bpm = *bpm,
                       .ppq = *ppq,
                       .num = meter_part(request.find("num")),
                       .den = meter_part(request.find("den")),
                       .playing = boolean(request.find("playing")),
                       .loop = boolean(request.find("loop"))});
}

nlohmann::json applink_client_session(AppLinkHost& host, std::string_view op, std::string_view sid, bool e2e) {
  if (op == "state") {
    const std::optional<AppLinkSignIn> sign_in = host.sign_in();
    const std::optional<AppLinkSession> session = host.current_session();
    return {{"status", 200},
            {"body",
             {{"signedIn", sign_in.has_value()},
              {"user", {{"name", sign_in ? sign_in->user_name : ""}, {"handle", ""}}},
              {"sid", session ? session->sid : ""},
              {"title", session ? session->title : ""},
              {"app", kAppVersion}}}};
  }
  if (op == "sessions") {
    const std::optional<AppLinkSignIn> sign_in = host.sign_in();
    if (!sign_in) return status_only(401);
    Result<nlohmann::json, service::ApiError> list = host.sessions_list(sign_in->device_token);
    if (!list) return status_only(applink_mapped_status(list.error()));
    return {{"status", 200}, {"body", std::move(*list)}};
  }
  if (op == "token") {
    // The order of the checks decides the status: signed out gives 401 even with a malformed sid,
    // and a malformed sid gives 400 without a service call.
    const std::optional<AppLinkSignIn> sign_in = host.sign_in();
    if (!sign_in) return status_only(401);
    if (!session_id_valid(sid)) return status_only(400);
    Result<service::JoinInfo, service::ApiError> join = host.session_token(sign_in->device_token, sid);
    if (!join) return status_only(applink_mapped_status(join.error()));
    // Encryption counts as required only when the ticket and the statement came along as well. A
    // client that did not announce support then gets 426 and no token.
    const bool required = join->e2e && join->e2e->required && join->e2e->ticket && join->e2e->statement;
    if (required && !e2e) return status_only(426);
    return {{"status", 200},
            {"body", {{"token", join->token}, {"exp", join->exp}, {"ws", join->ws}, {"e2e", required ? "required" : ""}}}};
  }
  return status_only(400);
}

std::string applink_reply_line(const nlohmann::json& reply) {
  // With the `replace` handler, invalid UTF-8 in a title or name becomes U+FFFD; the default
  // handler would throw. Newlines inside strings are escaped, so the one appended here is the only
  // raw one and marks the end of the reply.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace hv::applink
