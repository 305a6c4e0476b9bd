// The client settings of Beast's WebSocket that the plug-in's socket runs
// with, and the close code a failed read ends it with; shared by the socket
// and the frame-reader fuzz target, whatever stream lies below.
#pragma once

#include <boost/beast/websocket/stream.hpp>

#include <cstdint>

#include "plugin/service/src/web_socket.h"

namespace hv::plugin {

// No extension, subprotocol or extra header; messages of at most
// WebSocket::kMaxMessage; each message leaves as one frame.
template <class NextLayer>
void applyClientRules(boost::beast::websocket::stream<NextLayer>& ws) {
  namespace websocket = boost::beast::websocket;
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(boost::beast::http::field::user_agent); }));
  ws.read_message_max(WebSocket::kMaxMessage);
  ws.auto_fragment(false);
}

// The peer's code after its close frame; 1009 for a message past the limit,
// 1007 for text that is not UTF-8, 1002 for any other masked or malformed
// frame: the code Beast sent in its close frame; 1006 for a lost connection.
uint16_t closeCodeAfterRead(const boost::system::error_code& ec, uint16_t peerCode);

}  // namespace hv::plugin
