#include "platform/webview/gtk/src/channel_waker.h"

#include <utility>

#include "base/thread_name.h"

namespace hv::platform::gtk {

// A wake or two at a time (one a window); kept, so that taking one in allocates nothing.
constexpr size_t kPendingRoom = 8;

ChannelWaker::ChannelWaker() {
  pending_.reserve(kPendingRoom);
  thread_ = std::thread([this] { run(); });
}

ChannelWaker::~ChannelWaker() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void ChannelWaker::wake(std::shared_ptr<const ChannelWake> wake) {
  {
    std::lock_guard lock(mu_);
    pending_.push_back(std::move(wake));
  }
  cv_.notify_one();
}

void ChannelWaker::run() {
  set_current_thread_name("hv-channel-wake");
  std::vector<std::shared_ptr<const ChannelWake>> writing;
  writing.reserve(kPendingRoom);
  for (;;) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      writing.swap(pending_);
    }
    for (const auto& w : writing) w->write();
    writing.clear();
  }
}

}  // namespace hv::platform::gtk
