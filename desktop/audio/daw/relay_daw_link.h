// The DAW receive link: a second relay link of the session, opened in receive
// mode ("&mode=recv", client id + "-m", never QUIC), that takes the host's
// DAW stream, plays it through its own Playout, decides every 2 ms where the
// member hears the DAW audio from ("app", "plugin" or "voice") with a
// smoothed delay, reports listener statistics once a second, and, for a
// hosting member, decodes the relay's copy of the member's own stream for
// the program mix.
//
// Threads: "hv-daw" applies the relay link's events, feeds the playout and
// chooses the source, every 2 ms; the operations below are [any]; the
// output device reads only the DawRender it was given. Lock order: the
// shared state, then the frame opener's lock, then whatever the opener
// locks (the end-to-end link). Nothing here runs on an audio thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "desktop/audio/daw_link.h"
#include "desktop/relay/relay.h"

namespace hv::audio {

// The plain frames one received DAW frame opens into (none when it cannot
// be opened now); `host_uid` is the sender's user id. Called with the link's
// state locked.
using DawFrameOpener = std::function<std::vector<Bytes>(ByteSpan frame, int64_t host_uid)>;

struct DawLinkOptions {
  // The folder of "plugin-playout.json"; empty: app_data_dir().
  std::filesystem::path report_dir;
  // The link's own clock; null: the relay runtime's.
  Clock* clock = nullptr;
  // false: no "hv-daw" thread; the owner runs daw_link_step itself.
  bool run_thread = true;
  // Called on "hv-daw" after every pass.
  std::function<void()> on_pass;
};

class RelayDawLink final : public DawLink {
 public:
  struct State;
  explicit RelayDawLink(std::shared_ptr<State> state);
  // Stops the link and waits for "hv-daw" to leave (at most one pass).
  ~RelayDawLink() override;
  RelayDawLink(const RelayDawLink&) = delete;
  RelayDawLink& operator=(const RelayDawLink&) = delete;

  void set_low_delay(bool on) override;
  DawLinkStatus snapshot() override;
  bool has_delay() override;
  bool plugin_fresh() noexcept override;
  DawRender attach(uint32_t rate, uint32_t max_block, std::chrono::milliseconds latency) override;
  void relay_copy(bool wanted, int64_t own_uid, std::shared_ptr<SoundBlockSink> input) override;
  void set_playback(bool on) override;
  void set_volume(float volume) override;
  void stop() override;

  State& state() { return *state_; }

 private:
  friend std::shared_ptr<RelayDawLink> daw_link_start(relay::RelayRuntime&, std::shared_ptr<relay::RelayTicketSource>,
                                                      std::string_view, std::string, bool, DawLinkOptions);
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Opens the receive link on `runtime` with the session's ticket source,
// client id and proxy, and starts "hv-daw". A thread that cannot start
// leaves the link without playout or source choice (logged); it never fails.
std::shared_ptr<RelayDawLink> daw_link_start(relay::RelayRuntime& runtime,
                                             std::shared_ptr<relay::RelayTicketSource> tickets, std::string_view cid,
                                             std::string proxy, bool daw_audio_on, DawLinkOptions options = {});
// 120 ms on, 200 ms off, for the playout fed now and every later one.
void daw_link_set_low_delay(RelayDawLink& link, bool on);
// Installs the frame opener, replacing the previous one.
void daw_link_configure(RelayDawLink& link, DawFrameOpener opener);
DawRender daw_playout_attach(RelayDawLink& link, uint32_t rate, uint32_t max_block, double latency_ms);
void daw_link_relay_copy(RelayDawLink& link, bool wanted, int64_t own_uid, std::shared_ptr<SoundBlockSink> input);
DawLinkStatus daw_link_snapshot(RelayDawLink& link);
// The source is not "voice" and its delay is above 0.
bool daw_link_has_delay(RelayDawLink& link);
// Ends "hv-daw" at its next pass and leaves the relay; a second call does nothing.
void daw_link_stop(RelayDawLink& link);
// One pass of "hv-daw": applies the waiting relay events, feeds the playout,
// reads the plug-in's report at most once a second, chooses the source,
// sends the statistics when due.
void daw_link_step(RelayDawLink& link);

}  // namespace hv::audio
