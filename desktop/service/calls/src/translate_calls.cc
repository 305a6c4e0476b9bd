/*
 * Reads and sets a session's translation room, fetches translation tickets and sends text to be
 * translated. The room and ticket calls use the device token, while the translate call is made
 * with the ticket. ServerTranslator ties these together: it reuses a ticket across requests,
 * fetches another when needed and pauses after a refusal. Its ticket and pause time are shared
 * state, each behind its own mutex, and neither lock is held during a network call.
 */
#include "desktop/service/calls/translate_calls.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "desktop/service/calls/src/call_status.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

// Equals 5 hours 55 minutes, counted on the local clock from the moment the ticket is stored.
constexpr auto kTicketLife = std::chrono::seconds(21300);
constexpr auto kRefusedBackoff = std::chrono::seconds(30);

std::string room_path(std::string_view sid) { return session_path(sid, "/translate"); }

// Shared by the get and set calls, which differ in method and body. The sid is checked because it
// becomes part of the path.
Result<TranslateRoom, ApiError> room_call(const ApiClient& client, const std::string& device_token,
                                          std::string_view sid, const char* method, const nlohmann::json* body) {
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  return read_call(client, device_token, method, room_path(sid), body, translate_room_read);
}

bool is_ascii(const std::string& s) {
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and the
  // comparison would miss them.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

TranslateRoom translate_room_read(const nlohmann::json& reply) {
  TranslateRoom room;
  if (!reply.is_object()) return room;
  if (const auto ids = reply.find("server_uids"); ids != reply.end() && ids->is_array()) {
    for (const auto& id : *ids) {
      // Counts accepted ids, not array entries, so items of the wrong type do not use up the 64
      // places.
      if (room.server_uids.size() == 64) break;
      // Unsigned is tested first because is_number_integer is true for it as well. Values above
      // INT64_MAX are dropped, since converting them would give a wrong id.
      if (id.is_number_unsigned()) {
        if (id.get<uint64_t>() <= uint64_t(INT64_MAX)) room.server_uids.push_back(id.get<int64_t>());
      } else if (id.is_number_integer()) {
        room.server_uids.push_back(id.get<int64_t>());
      }
    }
  }
  // A missing or non-boolean value reads as false, so "allowed" needs an explicit true in the
  // reply.
  auto flag = [&](const char* key) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_boolean() && it->get<bool>();
  };
  room.stranger = flag("stranger");
  room.allowed = flag("allowed");
  if (const auto r = reply.find("reason"); r != reply.end() && r->is_string())
    room.reason = std::string(utf8_truncate_chars(r->get_ref<const std::string&>(), 200));
  return room;
}

Result<TranslateRoom, ApiError> api_translate_room_get(const ApiClient& client, const std::string& device_token,
                                                       std::string_view sid) {
  return room_call(client, device_token, sid, "GET", nullptr);
}

Result<TranslateRoom, ApiError> api_translate_room_set(const ApiClient& client, const std::string& device_token,
                                                       std::string_view sid, bool server) {
  const nlohmann::json body = {{"server", server}};
  return room_call(client, device_token, sid, "POST", &body);
}

Result<TranslateTicket, ApiError> api_translate_ticket(const ApiClient& client, const std::string& device_token,
                                                       std::string_view sid) {
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  nlohmann::json reply;
  auto status = api_request(client, "POST", room_path(sid) + "/ticket", nullptr, &device_token, reply);
  if (!status) return status.error();
  if (auto e = api_check_status(*status, reply)) return *e;
  // When the reply is not an object, t is a placeholder; the is_object test that comes first in
  // the next condition keeps it from being used.
  const auto t = reply.is_object() ? reply.find("ticket") : reply.end();
  if (!reply.is_object() || t == reply.end() || !t->is_string() || t->get_ref<const std::string&>().size() > 1023 ||
      !is_ascii(t->get_ref<const std::string&>()))
    return ApiError::unexpected("ticket");
  TranslateTicket out{t->get<std::string>(), 0};
  // The expiry is optional. If it is missing, not an integer or too large for int64_t, exp stays 0
  // and the ticket is still returned.
  if (const auto exp = reply.find("exp"); exp != reply.end() && exp->is_number_integer()) {
    if (!exp->is_number_unsigned() || exp->get<uint64_t>() <= uint64_t(INT64_MAX)) out.exp = exp->get<int64_t>();
  }
  return out;
}

// Has three outcomes: an error, a success holding nullopt when the service answers with "fallback"
// true, and a success holding the translations. The last list may be empty if "out" is missing or
// has no string values.
Result<std::optional<Translations>, ApiError> api_translate(const ApiClient& client, const std::string& ticket,
                                                            const TranslateRequest& request) {
  const nlohmann::json body = {{"ctx", request.ctx}, {"domain", "studio"}, {"src", request.src},
                               {"text", request.text}, {"tgt", request.tgt}};
  nlohmann::json reply;
  auto status = api_request(client, "POST", "/session/api/translate", &body, &ticket, reply);
  if (!status) return status.error();
  // Comes before api_check_status, which would report 401 as signed out. Here the refusal concerns
  // the ticket, and server_translate relies on the removed kind to drop it.
  if (*status == 401 || *status == 403) return ApiError::removed();
  if (auto e = api_check_status(*status, reply)) return *e;
  if (reply.is_object()) {
    if (const auto f = reply.find("fallback"); f != reply.end() && f->is_boolean() && f->get<bool>())
      return std::optional<Translations>();
  }
  Translations out;
  if (reply.is_object())
    if (const auto o = reply.find("out"); o != reply.end() && o->is_object())
      for (const auto& [lang, value] : o->items())  // nlohmann::json keeps keys in order
        if (value.is_string())
          out.emplace_back(lang, std::string(utf8_truncate_chars(value.get_ref<const std::string&>(), 1200)));
  return std::optional<Translations>(std::move(out));
}

ServerTranslator::ServerTranslator(std::string sid, std::shared_ptr<const ApiClient> client, TokenSource token,
                                   const Clock& clock)
    : sid_(std::move(sid)), client_(std::move(client)), token_(std::move(token)), clock_(clock) {}

// Returns nullopt for a pause, a missing token, a failed call and a service fallback alike, so the
// caller cannot tell them apart.
std::optional<Translations> ServerTranslator::server_translate(const TranslateRequest& request) {
  {
    MutexLock lock(backoff_mu_);
    if (backoff_until_ && clock_.now() < *backoff_until_) return std::nullopt;
  }
  // Copies the ticket out under the lock and works on the copy. Two threads that both find none
  // may each fetch one; the later store wins.
  std::string ticket;
  {
    MutexLock lock(ticket_mu_);
    if (ticket_ && clock_.now() < ticket_->second) ticket = ticket_->first;
  }
  if (ticket.empty()) {
    const auto token = token_();
    if (!token) return std::nullopt;
    auto fetched = api_translate_ticket(*client_, *token, sid_);
    if (!fetched) return std::nullopt;
    ticket = fetched->ticket;
    // Held to the end of this block, so it is released before the translate call.
    MutexLock lock(ticket_mu_);
    ticket_ = std::make_pair(ticket, clock_.now() + kTicketLife);
  }
  auto result = api_translate(*client_, ticket, request);
  if (!result) {
    // Other errors, such as a network failure, keep the ticket and set no pause, so the next
    // request can try again at once.
    if (result.error().kind == ApiError::Kind::kRemoved) {
      {
        // The inner scope releases this lock before backoff_mu_ is taken, so the two mutexes are
        // not held together and cannot deadlock.
        MutexLock lock(ticket_mu_);
        ticket_.reset();
      }
      MutexLock lock(backoff_mu_);
      // Until this time requests return at the top of the method; the first one after it fetches a
      // new ticket.
      backoff_until_ = clock_.now() + kRefusedBackoff;
    }
    return std::nullopt;
  }
  return std::move(*result);
}

}  // namespace hv::service
