// The translator's application data to the room.
#include "base/media_clock.h"
#include "desktop/records/media_header.h"
#include "desktop/relay/relay.h"
#include "desktop/session/src/session_impl.h"
#include "desktop/session/voice.h"

namespace hv::session {

// Data longer than kMaxAppDataLen is dropped, and the caller is not told.
void session_send_app_data(Session& s, ByteSpan data) {
  if (data.size() > kMaxAppDataLen) return;
  // With e2e the whole message comes from forward_app_message, so no header is written here. When
  // it yields nothing, the data is dropped and does not fall through to the plain path below.
  if (s.e2e) {
    if (auto message = s.e2e->forward_app_message(data)) {
      relay::relay_send(s.link, relay::SendClass::kData, std::move(*message));
    }
    return;
  }
  Bytes message;
  message.reserve(records::kMediaHeaderLen + data.size());
  records::media_header_write(
      records::MediaHeader{.sent_us = media_clock_us(), .peer = 0, .seq = 0, .kind = records::MediaKind::kAppData},
      message);
  message.insert(message.end(), data.begin(), data.end());
  relay::relay_send(s.link, relay::SendClass::kData, std::move(message));
}

}  // namespace hv::session
