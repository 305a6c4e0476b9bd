/*
 * Carries an Open Door operation from the interface to the service and back: the router turns its
 * name and arguments into a request, the reply is clamped, the open flag follows it, and pictures
 * are filled in last. Failures become texts for the interface, and a 401 also signs out locally.
 * The open flag ties the commands to quitting, which sends a close only while the flag is set.
 */
#include "desktop/service/door_commands.h"

#include <thread>

#include "base/log.h"
#include "desktop/service/calls/door_route.h"
#include "desktop/service/calls/lenient_json.h"

namespace hv::service {
namespace {

constexpr std::string_view kDoorLog = "HalvernSession::door";
constexpr int kAvatarBudget = 40;

bool ready_waiting(const nlohmann::json& reply) {
  const nlohmann::json* ready = member(reply, "ready");
  const std::string* state = ready ? string_member(*ready, "state") : nullptr;
  return state && *state == "waiting";
}

// Runs only for a reply that arrived and was not a 401, so a network failure leaves the flag as it
// was. Operations and statuses not matched here change nothing.
void note_door_state(std::atomic<bool>& open, std::string_view op, uint16_t status,
                     const nlohmann::json& reply) {
  if (op == "door_open") {
    if (status == 200 || status == 201) open = true;
  } else if (op == "door" || op == "heartbeat") {
    // A missing or null "door" means none is open: {"door":null} clears the flag, {"door":{}} sets
    // it.
    if (status == 200) open = member(reply, "door") && member(reply, "door")->is_object();
  } else if (op == "ready" || op == "ready_on" || op == "ready_next" || op == "ready_skip") {
    if (status == 200) open = ready_waiting(reply);
  } else if (op == "ready_off" || op == "door_close") {
    open = false;
  } else if (op == "knock_accept") {
    if (status == 200) open = false;
  }
}

FailureText error_text(const DoorContext& ctx, const ApiError& e) {
  switch (e.kind) {
    case ApiError::Kind::kSignedOut:
      return forget_sign_in(ctx);
    case ApiError::Kind::kNetwork:
      return {"Can't reach " + ctx.client->service_host() + ". Check your internet connection and try again.",
              ErrorKind::kNetwork};
    case ApiError::Kind::kUnexpected:
      // A router refusal arrives as this kind, so its text is passed on unchanged.
      return e.text;
    default:
      return api_error_display(e, ctx.client->service_host());
  }
}

}  // namespace

Result<DoorReply, ApiError> door_api_send(const ApiClient& client, const std::string& device_token,
                                          std::string_view op, const nlohmann::json& args) {
  auto routed = door_api_route(op, args);
  if (!routed) return Unexpected(ApiError::unexpected(routed.error()));
  nlohmann::json reply;
  auto status = api_request(client, routed->method, routed->path, routed->body ? &*routed->body : nullptr,
                            &device_token, reply, OnSignedOut::kKeepToken);
  if (!status) return Unexpected(status.error());
  // cmd_door_api deletes the stored token for this error, through error_text; door_close_thread
  // drops the outcome, so a 401 there leaves the token stored.
  if (*status == 401) return Unexpected(ApiError::signed_out());
  return DoorReply{*status, door_reply_sanitize(reply)};
}

Result<nlohmann::json, FailureText> cmd_door_api(const DoorContext& ctx, std::string_view op,
                                                 const nlohmann::json& args) {
  auto token = ctx.device_token();
  if (!token) return Unexpected(token.error());
  auto sent = door_api_send(*ctx.client, *token, op, args);
  if (!sent) return Unexpected(error_text(ctx, sent.error()));
  if (ctx.open) note_door_state(*ctx.open, op, sent->status, sent->body);
  int budget = kAvatarBudget;
  inline_avatars(ctx, sent->body, budget);
  return nlohmann::json{{"status", sent->status}, {"body", std::move(sent->body)}};
}

std::string forget_sign_in(const DoorContext& ctx) {
  if (ctx.forget_device_token) ctx.forget_device_token();
  return "signed_out";
}

// Walks depth first, with an object's members in key order, and that order decides who gets a
// picture: of 41 texts under a budget of 40, the last becomes "". An "avatar" that is not text is
// neither changed nor searched.
void inline_avatars(const DoorContext& ctx, nlohmann::json& value, int& budget) {
  if (value.is_array()) {
    for (auto& element : value) inline_avatars(ctx, element, budget);
    return;
  }
  if (!value.is_object()) return;
  for (auto& [name, member_value] : value.items()) {
    if (name != "avatar") {
      inline_avatars(ctx, member_value, budget);
    } else if (member_value.is_string()) {
      if (budget > 0) {
        // Counted before the lookup, so an address without a usable picture uses up budget too.
        --budget;
        member_value = ctx.avatar_data_url ? ctx.avatar_data_url(member_value.get<std::string>()) : std::string();
      } else {
        member_value = "";
      }
    }
  }
}

nlohmann::json cmd_door_room(const DoorContext& ctx) {
  const nlohmann::json none = {{"open_door", false}, {"buffering", false}};
  std::shared_ptr<SessionHandle> handle = ctx.session_handle ? ctx.session_handle() : nullptr;
  if (!handle) return none;
  const bool ready = handle->join_ready();
  const std::optional<RoomInfo> room = handle->join_room_info();
  if (!room) return none;
  // Stays null when the join data holds no permissions, which differs from an object of false
  // values.
  nlohmann::json allowed = nullptr;
  if (room->allowed) {
    const records::SessionAllowed& a = *room->allowed;
    allowed = {{"daw_audio", a.daw_audio}, {"mic", a.mic}, {"camera", a.camera}, {"screen", a.screen},
               {"control", a.control}};
  }
  return {{"open_door", room->open_door}, {"stranger", room->stranger},
          {"ready", ready},               {"allowed", std::move(allowed)},
          {"files", room->files},         {"buffering", ctx.clips && ctx.clips->buffering()}};
}

void cmd_door_refresh_token(const DoorContext& ctx) {
  if (std::shared_ptr<SessionHandle> handle = ctx.session_handle ? ctx.session_handle() : nullptr) {
    handle->on_relay_moved();
  }
}

void door_close_at_quit(const DoorContext& ctx, std::chrono::milliseconds wait) {
  if (!ctx.open || !ctx.open->exchange(false)) return;
  auto token = ctx.device_token();
  if (!token) return;
  // Shared with the thread, which may store to it after a timed-out wait has returned; the lambda
  // likewise holds its own token and client and never touches ctx.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The wait is measured on ctx.clock, so ctx.pause has to move that clock along; otherwise only
  // `done` would end the loop.
  const Clock::TimePoint started = ctx.clock->now();
  const bool running = ctx.threads && ctx.threads->spawn("", [done, token = *token, client = ctx.client]() mutable {
    door_close_thread(std::move(token), std::move(client));
    done->store(true);
  });
  if (!running) return;  // no thread: the door stays open at the service, the quit goes on
  while (!done->load() && ctx.clock->now() - started < wait) ctx.pause(std::chrono::milliseconds(50));
  log_info(kDoorLog, "quitting: closed the open door");
}

void door_close_thread(std::string device_token, std::shared_ptr<const ApiClient> client) {
  if (!client) return;
  (void)door_api_send(*client, device_token, "door_close", nullptr);
}

}  // namespace hv::service
