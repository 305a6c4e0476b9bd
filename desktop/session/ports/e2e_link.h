// The session's end-to-end link as the session engine uses it. The real link
// (the end-to-end subsystem) implements this interface; NullE2eLink stands in
// for a room without protection. [any]: implementations lock themselves.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "desktop/session/ui_state.h"

namespace hv::session {

struct E2eInbound {
  std::vector<Bytes> replies;  // control messages to send first, class Data
  std::vector<Bytes> frames;   // opened media messages, in order
};

class E2eLink {
 public:
  virtual ~E2eLink() = default;
  // Joins or rejoins the room after a welcome; returns control messages to send.
  virtual std::vector<Bytes> join(const nlohmann::json& welcome,
                                  const std::vector<std::pair<uint32_t, int64_t>>& members) = 0;
  // One received binary message.
  virtual E2eInbound control_in(Bytes message) = 0;
  // The periodic work; returns control messages waiting to go out.
  virtual std::vector<Bytes> poll() = 0;
  virtual E2eView ui_state() = 0;
  // The own recording flag as a private application message.
  virtual std::vector<Bytes> send_app_message(bool recording) = 0;
  virtual void set_present(const std::vector<std::pair<uint32_t, int64_t>>& members) = 0;
  // The media message with its body sealed for the group and flag bit 1 set;
  // nothing when the link cannot seal now (the message is then not sent).
  virtual std::optional<Bytes> seal_frame(ByteSpan /*message*/) { return std::nullopt; }
  // Application data framed and sealed as a private group message to send
  // with class Data; nothing when it cannot be sealed now.
  virtual std::optional<Bytes> forward_app_message(ByteSpan /*data*/) { return std::nullopt; }
  // One binary frame of the DAW receive link opened: the sound frames to
  // play, in order. `sender_uid` is the host's user id, 0 when not known.
  virtual std::vector<Bytes> open_frame(ByteSpan /*frame*/, int64_t /*sender_uid*/) { return {}; }
  // True when the session needs no protection: media the link cannot seal
  // (screen, camera, shared sound, pointer, input) may then be sent.
  virtual bool is_plain() { return false; }
  // At session stop: the link lets nothing through afterwards and asks the
  // service nothing more.
  virtual void close() {}
  // Whether the room's verified session statement names a live broadcast:
  // only then does the program mix go out. No while nothing is verified.
  virtual bool broadcast_live() { return false; }
};

// A link that protects nothing: media passes through unchanged.
class NullE2eLink final : public E2eLink {
 public:
  std::vector<Bytes> join(const nlohmann::json&, const std::vector<std::pair<uint32_t, int64_t>>&) override {
    return {};
  }
  E2eInbound control_in(Bytes message) override {
    E2eInbound in;
    in.frames.push_back(std::move(message));
    return in;
  }
  std::vector<Bytes> poll() override { return {}; }
  E2eView ui_state() override { return {}; }
  std::vector<Bytes> send_app_message(bool) override { return {}; }
  void set_present(const std::vector<std::pair<uint32_t, int64_t>>&) override {}
  std::optional<Bytes> seal_frame(ByteSpan message) override { return Bytes(message.begin(), message.end()); }
  std::vector<Bytes> open_frame(ByteSpan frame, int64_t) override { return {Bytes(frame.begin(), frame.end())}; }
  bool is_plain() override { return true; }
};

}  // namespace hv::session
