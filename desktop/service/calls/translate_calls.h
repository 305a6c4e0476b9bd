// The service side of server translation: the per-session setting, the
// short-lived translate ticket, the translation request, and the
// ServerTranslator that the translator's server thread asks for each text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/result.h"
#include "desktop/service/calls/api_client.h"

namespace hv::service {

struct TranslateRoom {
  std::vector<int64_t> server_uids;  // at most 64
  bool stranger = false;
  bool allowed = false;
  std::string reason;  // at most 200 characters
  bool operator==(const TranslateRoom&) const = default;
};

struct TranslateTicket {
  std::string ticket;  // a secret; ASCII, at most 1,023 bytes
  int64_t exp = 0;
};

struct TranslateRequest {
  std::string src;
  std::vector<std::string> tgt;
  std::string text;
  std::vector<std::string> ctx;
};

using Translations = std::vector<std::pair<std::string, std::string>>;

TranslateRoom translate_room_read(const nlohmann::json& reply);
Result<TranslateRoom, ApiError> api_translate_room_get(const ApiClient& client, const std::string& device_token,
                                                       std::string_view sid);
Result<TranslateRoom, ApiError> api_translate_room_set(const ApiClient& client, const std::string& device_token,
                                                       std::string_view sid, bool server);
Result<TranslateTicket, ApiError> api_translate_ticket(const ApiClient& client, const std::string& device_token,
                                                       std::string_view sid);
// none when the service asks this device to translate itself.
Result<std::optional<Translations>, ApiError> api_translate(const ApiClient& client, const std::string& ticket,
                                                            const TranslateRequest& request);

// Keeps the translate ticket for 5 h 55 min and backs off for 30 s after a
// refused ticket. [worker]: the translator's server thread; thread-safe.
class ServerTranslator {
 public:
  using TokenSource = std::function<std::optional<std::string>()>;
  ServerTranslator(std::string sid, std::shared_ptr<const ApiClient> client, TokenSource token, const Clock& clock);

  // none whenever the caller should translate on this device instead.
  std::optional<Translations> server_translate(const TranslateRequest& request) EXCLUDES(ticket_mu_, backoff_mu_);

 private:
  const std::string sid_;
  const std::shared_ptr<const ApiClient> client_;
  const TokenSource token_;
  const Clock& clock_;
  Mutex ticket_mu_;
  std::optional<std::pair<std::string, Clock::TimePoint>> ticket_ GUARDED_BY(ticket_mu_);
  Mutex backoff_mu_;
  std::optional<Clock::TimePoint> backoff_until_ GUARDED_BY(backoff_mu_);
};

}  // namespace hv::service
