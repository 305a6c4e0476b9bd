// What the Open Door commands, the abuse report and the room watch use of
// the desktop shell's shared state, handed in by the shell: the one service
// client, the stored device token and its local sign-out, the joined
// session's handle, the current session, the proxy setting, member pictures,
// the running session's report evidence, the memory buffer and the time
// source of the waits. Each accessor takes the shell's own lock for the copy
// only. Shared by reference; must outlive every thread that uses it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "base/thread_group.h"
#include "desktop/service/calls/api_client.h"
#include "desktop/service/clipbuf_port.h"
#include "desktop/service/session_handle.h"

namespace hv::service {

struct DoorContext {
  std::shared_ptr<const ApiClient> client;
  // The stored device token, or "signed_out".
  std::function<Result<std::string, std::string>()> device_token;
  // Deletes the stored device token from the credential store and empties
  // the token slot.
  std::function<void()> forget_device_token;
  // The joined session's handle, or none.
  std::function<std::shared_ptr<SessionHandle>()> session_handle;
  // The id of the session the program is in, or none.
  std::function<std::optional<std::string>()> current_session;
  // The proxy text of the settings ("" for none).
  std::function<std::string()> proxy;
  // An avatar address as a "data:" address, or "" when there is no usable picture.
  std::function<std::string(const std::string&)> avatar_data_url;
  // The running session's report evidence about member `uid`, or none (no
  // session, no end-to-end link, nothing kept).
  std::function<std::optional<nlohmann::json>(uint64_t uid)> report_evidence;
  ClipBufferPort* clips = nullptr;  // the program's: recording_clip_buffer()
  const Clock* clock = &SystemClock::instance();
  // Waits for about the given time; the program sleeps, tests move a fake clock.
  std::function<void(std::chrono::milliseconds)> pause;
  // Where the close at quit and the room watch run, so that their owner
  // joins them; none: the door is not closed at quit and no room is watched.
  ThreadGroup* threads = nullptr;
  // Whether the member has an open door or waits in the Ready queue (the
  // program's own flag, false at start); none: not kept.
  std::shared_ptr<std::atomic<bool>> open;
};

}  // namespace hv::service
