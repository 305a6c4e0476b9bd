#include "desktop/shell/member_view.h"

#include <nlohmann/json.hpp>

#include "desktop/shell/app.h"

namespace hv::shell {

std::string avatar_data_url(App& app, std::string_view avatar_url, int64_t uid) {
  if (avatar_url.empty()) return {};
  return app.avatar_cache.with([&](const std::map<std::string, std::string>& cache) -> std::string {
    auto it = cache.find(std::to_string(uid));
    return it == cache.end() ? std::string() : it->second;
  });
}

nlohmann::json user_to_json(App& app, const records::User& user) {
  return nlohmann::json{{"uid", user.uid},
                        {"name", user.name},
                        {"handle", user.handle},
                        {"avatar", avatar_data_url(app, user.avatar, user.uid)}};
}

}  // namespace hv::shell
