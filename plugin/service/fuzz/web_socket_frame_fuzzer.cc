// Server frames as the plug-in's WebSocket reads them, after an accepted
// upgrade, in pieces of any size: no crash, no message past the limit, and
// a read that fails for a masked, malformed or oversized frame has sent the
// close frame with the code the socket reports (1002, 1007 or 1009).
#include <mbedtls/sha1.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "plugin/service/src/web_socket_rules.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

// A stream whose reads give the server's upgrade answer, then the fuzz bytes
// in pieces of `step`, then the end; writes are kept.
class ScriptedStream {
 public:
  using executor_type = asio::io_context::executor_type;
  // The frames are viewed, not copied, so the input must outlive the stream. A step of 0 would
  // give reads of zero bytes that never use up the frames; the caller passes at least 1.
  ScriptedStream(asio::io_context& io, std::string_view frames, size_t step)
      : io_(io), frames_(frames), step_(step) {}
  executor_type get_executor() noexcept { return io_.get_executor(); }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(error_code, size_t)>(
        [this](auto h, const Buffers& b) {
          size_t n = 0;
          error_code ec;
          // Filling just the first buffer is enough, since a read_some may return fewer bytes than
          // asked for.
          const asio::mutable_buffer out = *asio::buffer_sequence_begin(b);
          // The answer depends on the key in the client's request, so it is built at the first
          // read, after the request was written. Without a complete request the read ends as eof.
          if (!answered_ && !answer()) {
            ec = asio::error::eof;
          } else if (!head_.empty()) {
            n = std::min(out.size(), head_.size());
            std::memcpy(out.data(), head_.data(), n);
            // What did not fit stays for the next read. Frame bytes start only once the answer is
            // used up, so the two never share one read.
            head_.erase(0, n);
          } else if (frames_.empty()) {
            ec = asio::error::eof;
          } else {
            n = std::min({out.size(), step_, frames_.size()});
            std::memcpy(out.data(), frames_.data(), n);
            frames_.remove_prefix(n);
          }
          // Posted rather than called here, because an asynchronous operation must not run its
          // handler inside the call that starts it.
          asio::post(io_, beast::bind_front_handler(std::move(h), ec, n));
        },
        handler, buffers);
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(error_code, size_t)>(
        [this](auto h, const Buffers& b) {
          size_t n = 0;
          // Every buffer is taken whole and the full count reported, so the client never has to
          // repeat a partial write.
          for (auto it = asio::buffer_sequence_begin(b); it != asio::buffer_sequence_end(b); ++it) {
            written_.append(static_cast<const char*>((*it).data()), (*it).size());
            n += (*it).size();
          }
          asio::post(io_, beast::bind_front_handler(std::move(h), error_code(), n));
        },
        handler, buffers);
  }

  // What the client wrote after its upgrade request.
  std::string_view framesWritten() const { return std::string_view(written_).substr(requestLen_); }

 private:
  // Builds the 101 answer to the request written so far.
  bool answer() {
    const size_t end = written_.find("\r\n\r\n");
    const std::string_view name = "Sec-WebSocket-Key: ";
    const size_t at = written_.find(name);
    if (end == std::string::npos || at == std::string::npos) return false;
    const size_t from = at + name.size();
    // RFC 6455 forms the accept value from the key followed by this fixed text, hashed with SHA-1
    // and written in base64. Beast compares it with its own result, and a mismatch would fail the
    // handshake.
    const std::string key = written_.substr(from, written_.find("\r\n", from) - from) +
                            "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[20];
    mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    head_ = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " + hv::base64_encode(hv::ByteSpan(digest, sizeof digest)) + "\r\n\r\n";
    // The 4 covers the blank line that ends the request, so framesWritten begins at the client's
    // first frame.
    requestLen_ = end + 4;
    answered_ = true;
    return true;
  }

  asio::io_context& io_;
  std::string_view frames_;
  size_t step_;
  std::string head_;
  std::string written_;
  size_t requestLen_ = 0;
  bool answered_ = false;
};

// Beast finds this function and async_teardown through the stream's type when it shuts down the
// layer below. No socket exists here, so one does nothing and the other reports success.
void beast_close_socket(ScriptedStream&) {}
template <class Handler>
void async_teardown(beast::role_type, ScriptedStream& s, Handler&& handler) {
  asio::post(s.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), error_code()));
}

// The code of the last frame the client wrote when it is a close frame.
std::optional<uint16_t> lastCloseCode(std::string_view bytes) {
  std::optional<uint16_t> code;
  while (bytes.size() >= 2) {
    const auto b0 = uint8_t(bytes[0]), b1 = uint8_t(bytes[1]);
    if ((b1 & 0x80) == 0) std::abort();  // client frames are always masked
    // Lengths up to 125 fit in these seven bits; 126 means two more length bytes follow and 127
    // means eight, high byte first. Bytes 0x01 0x00 after a 126 give 256, with the mask at offset
    // 4 and the payload at 8.
    uint64_t len = b1 & 0x7F;
    size_t at = 2;
    if (len == 126) {
      if (bytes.size() < 4) break;
      len = uint64_t(uint8_t(bytes[2])) << 8 | uint8_t(bytes[3]);
      at = 4;
    } else if (len == 127) {
      if (bytes.size() < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = len << 8 | uint8_t(bytes[2 + i]);
      at = 10;
    }
    if (bytes.size() < at + 4 + len) break;
    const std::string_view mask = bytes.substr(at, 4);
    const std::string_view payload = bytes.substr(at + 4, len);
    // Cleared for each whole frame, so a close frame followed by another frame yields no code.
    code.reset();
    if ((b0 & 0x0F) == 0x8 && payload.size() >= 2) {
      // Only the two code bytes need unmasking: payload 0x11 0xDE under a mask starting 0x12 0x34
      // gives 0x03 0xEA, which is 1002.
      code = uint16_t((uint8_t(payload[0] ^ mask[0]) << 8) | uint8_t(payload[1] ^ mask[1]));
    }
    bytes.remove_prefix(at + 4 + len);
  }
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  asio::io_context io;
  // The first byte sets the piece size, from 1 to 97: a value of 200 gives 1 + 6 = 7. The
  // remaining bytes are the server's frames.
  websocket::stream<ScriptedStream> ws(io, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
                                       size_t{1} + data[0] % 97);
  hv::plugin::applyClientRules(ws);
  websocket::response_type response;
  beast::flat_buffer buffer;
  std::optional<error_code> failed;
  // The handler starts the next read through this same variable, so it, the buffer and the result
  // must live until io.run() returns.
  std::function<void()> read = [&] {
    ws.async_read(buffer, [&](error_code ec, size_t) {
      if (ec) {
        failed = ec;
        return;
      }
      if (buffer.size() > hv::plugin::WebSocket::kMaxMessage) std::abort();
      // Without this the next message would be added to this one and the size check would measure
      // their sum.
      buffer.clear();
      read();
    });
  };
  ws.async_handshake(response, "relay1.hv.test", "/session/ws", [&](error_code ec) {
    if (ec) std::abort();  // the scripted upgrade is always accepted
    read();
  });
  io.run();
  // The frames are finite and end in eof, so once io.run() has no work left some read must have
  // failed.
  if (!failed) std::abort();
  const uint16_t code = hv::plugin::closeCodeAfterRead(*failed, ws.reason().code);
  if (code == 1002 || code == 1007 || code == 1009) {
    if (lastCloseCode(ws.next_layer().framesWritten()) != code) std::abort();
  }
  return 0;
}
