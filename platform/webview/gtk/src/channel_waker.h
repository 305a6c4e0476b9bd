// Writes the channels' wakes from a thread of its own ("hv-channel-wake").
//
// The scheduler tends to run a woken thread on its waker's processor. Woken
// by the sending thread, which goes on to copy the message into the ring,
// the page's thread would wait for that copy to end and only then copy the
// message out, after it rather than beside it: about a millisecond more for
// an 8 MB message. Woken from here, where nothing else runs, it follows the
// copy. [any]
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/webview/gtk/src/channel_wake.h"

namespace hv::platform::gtk {

class ChannelWaker {
 public:
  ChannelWaker();
  // Stops and joins the thread; wakes not yet written are dropped.
  ~ChannelWaker();
  ChannelWaker(const ChannelWaker&) = delete;
  ChannelWaker& operator=(const ChannelWaker&) = delete;

  // Has `wake` written soon. Never waits for more than the thread's turn
  // with the list of wakes.
  void wake(std::shared_ptr<const ChannelWake> wake);

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<const ChannelWake>> pending_;  // under mu_
  bool stop_ = false;                                        // under mu_
  std::thread thread_;
};

}  // namespace hv::platform::gtk
