/*
 * Wraps the session's ticket source and rewrites the address in each ticket obtained, while a
 * failed result passes through as it came.
 */
#include "desktop/audio/daw/src/daw_relay_ticket_source.h"

#include <string_view>

namespace hv::audio {
namespace {

constexpr std::string_view kMediaPath = "/session/media";
constexpr std::string_view kPluginPath = "/session/ws";

}  // namespace

std::string daw_receive_url(std::string url) {
  // Matches at the end only, so "/session/media/x" stays unchanged.
  if (url.ends_with(kMediaPath)) url.replace(url.size() - kMediaPath.size(), kMediaPath.size(), kPluginPath);
  return url;
}

void DawRelayTicketSource::fetch_ticket(std::function<void(relay::TicketResult)> done) {
  session_->fetch_ticket([done = std::move(done)](relay::TicketResult result) {
    if (result) result->url = daw_receive_url(std::move(result->url));
    done(std::move(result));
  });
}

}  // namespace hv::audio
