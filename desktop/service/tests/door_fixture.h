// The Open Door tests' fixture: the service double and a DoorContext over it
// with a token slot, a fake memory buffer, a fake clock whose pauses move it,
// and the log captured.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "base/log.h"
#include "desktop/service/door_commands.h"
#include "desktop/service/door_context.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/service_fixture/service_fixture.h"

namespace hv::service::testing {

// Keeps what runs and answers fixed MP4 bytes while it runs.
class FakeClips final : public ClipBufferPort {
 public:
  void start() override { ++starts, running = true; }
  void wipe() override { ++wipes, running = false; }
  std::optional<Bytes> take_clip() override { return running ? std::optional<Bytes>(clip) : std::nullopt; }
  bool buffering() const override { return running; }
  std::atomic<bool> running{false};
  std::atomic<int> starts{0}, wipes{0};
  Bytes clip = {0, 0, 0, 8, 'f', 't', 'y', 'p'};
};

class DoorTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ctx_.client = client_;
    ctx_.open = door_open_;
    ctx_.device_token = [this]() -> Result<std::string, std::string> {
      if (!signed_in_) return Unexpected(std::string("signed_out"));
      return token_;
    };
    ctx_.forget_device_token = [this] { signed_in_ = false, ++forgotten_; };
    ctx_.session_handle = [this] { return handle_; };
    ctx_.avatar_data_url = [](const std::string& address) { return "data:" + address; };
    ctx_.clips = &clips_;
    ctx_.clock = &clock_;
    ctx_.pause = [this](std::chrono::milliseconds d) { clock_.advance(d); };
    log_set_sink(log_);
  }
  void TearDown() override {
    log_set_sink(nullptr);
    ServiceTest::TearDown();
  }

  DoorContext ctx_;
  std::shared_ptr<std::atomic<bool>> door_open_ = std::make_shared<std::atomic<bool>>(false);
  FakeClips clips_;
  hv::testing::FakeClock clock_;
  std::atomic<bool> signed_in_{true};
  std::atomic<int> forgotten_{0};
  std::shared_ptr<SessionHandle> handle_;
  std::shared_ptr<hv::testing::LogCapture> log_ = std::make_shared<hv::testing::LogCapture>();
};

}  // namespace hv::service::testing
