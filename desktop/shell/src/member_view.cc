/*
 * Builds the JSON for a user, with the avatar inlined as a base64 data URL. avatar_data_url looks
 * in App's avatar cache first and fetches through the service only on a miss. A failure gives an
 * empty string and is not cached, so a later call tries again. cmd_avatar_of reads the separate
 * member_info map and fetches nothing.
 */
#include "desktop/shell/member_view.h"

#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/log.h"
#include "desktop/service/calls/small_calls.h"
#include "desktop/service/calls/text_checks.h"
#include "desktop/shell/app.h"

namespace hv::shell {

std::string avatar_data_url(App& app, std::string_view avatar_url, int64_t uid) {
  if (avatar_url.empty() || !app.api) return {};
  if (!service::media_url_path(avatar_url, app.api->service_host())) return {};
  const std::string key(avatar_url);
  // The cache is held only for the lookup and again for the store, not during the fetch. Two
  // callers that miss together may therefore both fetch, and the later store wins.
  std::optional<std::string> cached = app.avatar_cache.with([&](const auto& cache) -> std::optional<std::string> {
    auto it = cache.find(key);
    if (it == cache.end()) return std::nullopt;
    return it->second;
  });
  if (cached) return *cached;

  auto picture = service::avatar_fetch(*app.api, avatar_url);
  if (!picture) {
    log_info(kLogTarget, "avatar for uid {} not loaded: {}", uid, api_error_to_text(*app.api, picture.error()));
    return {};
  }
  std::string data = "data:" + picture->kind + ";base64," + base64_encode(picture->bytes);
  app.avatar_cache.with([&](auto& cache) { cache[key] = data; });
  return data;
}

nlohmann::json user_to_json(App& app, const records::User& user) {
  return nlohmann::json{{"uid", user.uid},
                        {"name", user.name},
                        {"handle", user.handle},
                        {"avatar", avatar_data_url(app, user.avatar, user.uid)}};
}

nlohmann::json handle_search_item(App& app, const records::User& user) { return user_to_json(app, user); }

std::string cmd_avatar_of(App& app, int64_t uid) {
  return app.member_info.with([&](const std::map<int64_t, std::string>& info) {
    auto it = info.find(uid);
    return it == info.end() ? std::string() : it->second;
  });
}

}  // namespace hv::shell
