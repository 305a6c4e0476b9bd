// The Open Door commands of the interface: door_api_send routes one
// operation, sends it with the device token and clamps the reply;
// cmd_door_api answers {"status", "body"} with the member pictures inlined
// and keeps the context's open flag; cmd_door_room and cmd_door_refresh_token read or
// poke the joined session's join data; door_close_at_quit closes an open door
// when the program quits, waiting 2 s at most. The sends block, so the
// command layer runs them on its worker pool. [any]
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/failure_text.h"
#include "base/result.h"
#include "desktop/service/calls/api_client.h"
#include "desktop/service/door_context.h"

namespace hv::service {

struct DoorReply {
  uint16_t status = 0;
  nlohmann::json body;  // clamped by door_reply_sanitize
};

// A router refusal is Unexpected with its text (nothing is sent); a 401 is
// SignedOut (the token is left to the caller); every other status is a reply.
Result<DoorReply, ApiError> door_api_send(const ApiClient& client, const std::string& device_token,
                                          std::string_view op, const nlohmann::json& args);

// {"status", "body"}, or "signed_out" (a 401 also forgets the stored token),
// the network sentence (of kind kNetwork), or the router's text. Each
// successful call sets or clears `ctx.open` as the reply says.
Result<nlohmann::json, FailureText> cmd_door_api(const DoorContext& ctx, std::string_view op,
                                                 const nlohmann::json& args);
// The local sign-out after a 401: the stored token is deleted. Gives "signed_out".
std::string forget_sign_in(const DoorContext& ctx);
// Replaces the texts of members named "avatar" with their data addresses,
// the first `budget` of them; the rest become "". `budget` is shared by the walk.
void inline_avatars(const DoorContext& ctx, nlohmann::json& value, int& budget);

// {"open_door", "stranger", "ready", "allowed", "files", "buffering"} from the
// joined session's join data, or {"open_door": false, "buffering": false}.
nlohmann::json cmd_door_room(const DoorContext& ctx);
// Drops the joined session's join data so its relay link reconnects with a
// fresh token; nothing without a session.
void cmd_door_refresh_token(const DoorContext& ctx);

// When `ctx.open` was set (cleared here in one swap) and a token is stored,
// closes the door on a thread of `ctx.threads` and waits for it, checking
// every 50 ms, at most `wait`; the thread may run on afterwards, until its
// group is joined.
void door_close_at_quit(const DoorContext& ctx, std::chrono::milliseconds wait = std::chrono::seconds(2));
// Sends "door_close" (nothing without a client) and drops the outcome.
void door_close_thread(std::string device_token, std::shared_ptr<const ApiClient> client);

}  // namespace hv::service
