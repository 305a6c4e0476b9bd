// Two sessions over the relay double: the host shares its screen and the
// viewer's frame sink writes each picture to the page's channel, in order,
// as H.264 and then, with software decoding, as the decoder's RGBA. The run
// also writes the browser tests' recording (HV_UI_UPDATE=1 keeps it in
// testing/ui/recordings/; otherwise it is written aside and checked).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/encoding.h"
#include "desktop/session/session.h"
#include "desktop/session/share.h"
#include "desktop/shell/encoder_factory.h"
#include "desktop/ui/frame_sink.h"
#include "desktop/ui/src/video_channel_message.h"
#include "testing/latest_value.h"
#include "testing/notifier.h"
#include "testing/session/room_net.h"
#include "testing/temp_dir.h"

namespace hv::ui {
namespace {

using namespace std::chrono_literals;
using session::UiState;

// The page's channel: every message with its arrival time.
class PageChannel final : public platform::VideoChannel {
 public:
  uint64_t id() const override { return 1; }
  bool send(std::vector<uint8_t> message) override {
    {
      std::lock_guard lock(mu_);
      messages_.push_back({SystemClock::instance().now(), std::move(message)});
    }
    changed_.notify();
    return true;
  }
  struct Sent {
    Clock::TimePoint at;
    Bytes bytes;
  };
  std::vector<Sent> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  bool wait_count(size_t n) {
    return changed_.wait([&] { return messages().size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::vector<Sent> messages_;
  hv::testing::Notifier changed_;
};

// In front of the interface's sink: keeps the access units it is handed.
class KeepingSink final : public session::FrameSink {
 public:
  explicit KeepingSink(std::shared_ptr<session::FrameSink> inner) : inner_(std::move(inner)) {}
  void picture(session::ReceivedPicture p) override {
    {
      std::lock_guard lock(mu_);
      kept_.push_back(p.picture);
    }
    inner_->picture(std::move(p));
  }
  void camera(uint32_t s, records::CompletedPicture p) override { inner_->camera(s, std::move(p)); }
  void tiles(ByteSpan b) override { inner_->tiles(b); }
  void stream_ended(session::PictureStream s) override { inner_->stream_ended(s); }
  std::vector<records::CompletedPicture> kept() const {
    std::lock_guard lock(mu_);
    return kept_;
  }

 private:
  std::shared_ptr<session::FrameSink> inner_;
  mutable std::mutex mu_;
  std::vector<records::CompletedPicture> kept_;
};

struct Member {
  hv::testing::LatestValue<UiState> states;
  std::mutex mu;
  std::vector<std::pair<Clock::TimePoint, std::string>> published;  // the viewer's "state" payloads
  std::shared_ptr<session::Session> session;
};

class RoomVideoTest : public ::testing::Test {
 protected:
  ~RoomVideoTest() override {
    stop_ = true;
    if (capture_.joinable()) capture_.join();
    for (Member* m : {&host_, &viewer_})
      if (m->session) session::session_stop(*m->session);
    for (Member* m : {&host_, &viewer_})
      if (m->session) {
        EXPECT_TRUE(session::session_wait_finished(*m->session, 10s));
      }
  }

  void start_room() {
    for (Member* m : {&host_, &viewer_}) {
      auto s = session::session_start(
          net_.runtime, net_.relay_runtime, {.cid = m == &host_ ? "host" : "viewer", .aec = false, .daw_receive = false},
          net_.tickets, nullptr, shell::make_encoder_factory(false), [m](const UiState& s) {
            {
              std::lock_guard lock(m->mu);
              m->published.push_back({SystemClock::instance().now(), session::ui_state_json(s)});
            }
            m->states.set(s);
          });
      ASSERT_TRUE(s.ok()) << s.error();
      m->session = *s;
      ASSERT_TRUE(m->states.wait([](const UiState& s) { return s.status == "live" && s.me != 0; }));
    }
    ASSERT_TRUE(viewer_.states.wait([](const UiState& s) { return s.host != 0 && s.peers.size() == 2; }));
  }

  // 320 x 180 pictures every 40 ms, changing a little each time.
  void share() {
    session::session_start_share(*host_.session, "Screen", 320, 180, std::nullopt);
    ASSERT_TRUE(host_.states.wait([](const UiState& s) { return s.sharing; }));
    capture_ = std::thread([this] {
      auto due = std::chrono::steady_clock::now();
      for (uint8_t n = 0; !stop_.load(); ++n) {
        Bytes frame(320 * 180 * 4);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i / 1280 + n * 3);
        session::session_push_screen_frame(*host_.session, std::move(frame), 320, 180, 320 * 4);
        due += 40ms;
        std::this_thread::sleep_until(due);
      }
    });
  }

  hv::testing::RoomNet net_;
  Member host_, viewer_;
  std::thread capture_;
  std::atomic<bool> stop_{false};
};

uint32_t frame_id_of(const Bytes& m) { return m[8] | m[9] << 8 | m[10] << 16 | uint32_t(m[11]) << 24; }
uint16_t u16_at(const Bytes& m, size_t at) { return static_cast<uint16_t>(m[at] | m[at + 1] << 8); }

// The recording as the program double replays it: the viewer's states and
// channel messages, by time from the first line.
void write_recording(const std::filesystem::path& file, const Member& viewer,
                     const std::vector<PageChannel::Sent>& messages) {
  std::vector<std::pair<Clock::TimePoint, nlohmann::json>> lines;
  for (const auto& [at, payload] : viewer.published) {
    lines.push_back({at, {{"event", "state"}, {"payload", nlohmann::json::parse(payload)}}});
  }
  for (const auto& m : messages) lines.push_back({m.at, {{"channel", base64_encode(m.bytes)}}});
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::ofstream out(file, std::ios::trunc);
  for (auto& [at, line] : lines) {
    line["at"] = std::chrono::duration_cast<std::chrono::milliseconds>(at - lines.front().first).count();
    out << line.dump() << '\n';
  }
}

TEST_F(RoomVideoTest, TheViewersChannelGetsTheHostsPicturesInOrderThenTheDecodersRgba) {
  start_room();
  auto channel = std::make_shared<PageChannel>();
  FrameSinkParts parts{std::make_shared<Slot<std::shared_ptr<platform::VideoChannel>>>(),
                       std::make_shared<std::atomic<bool>>(false), {}};
  parts.channel->set(channel);
  auto decode = parts.software_decode;
  auto sink = std::make_shared<KeepingSink>(frame_sink(std::move(parts)));
  session::session_set_frame_sink(*viewer_.session, sink);
  share();
  ASSERT_TRUE(channel->wait_count(12));

  // H.264 as received, frame ids counting up by one.
  const auto h264 = channel->messages();
  for (size_t i = 0; i < h264.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& m = h264[i].bytes;
    ASSERT_GE(m.size(), kScreenHeadLen);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(u16_at(m, 2), 320);
    EXPECT_EQ(u16_at(m, 4), 180);
    if (i > 0) {
      EXPECT_EQ(frame_id_of(m), frame_id_of(h264[i - 1].bytes) + 1);
    }
  }
  EXPECT_EQ(h264[0].bytes[1], 1);  // the stream starts with a key picture

  {
    std::lock_guard lock(viewer_.mu);
    const bool keep = std::getenv("HV_UI_UPDATE") && std::string(std::getenv("HV_UI_UPDATE")) == "1";
    hv::testing::TempDir aside;
    const std::filesystem::path file = keep ? std::filesystem::path(HV_SOURCE_DIR) / "testing/ui/recordings/two_sessions.jsonl"
                                            : aside.path() / "two_sessions.jsonl";
    write_recording(file, viewer_, std::vector(h264.begin(), h264.begin() + 12));
    std::ifstream in(file);
    size_t states = 0, pictures = 0;
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      ASSERT_TRUE(j.is_object() && j.contains("at"));
      if (j.contains("event")) states += j["payload"].size() == 60;
      if (j.contains("channel")) pictures += base64_decode(j["channel"].get<std::string>()).has_value();
    }
    EXPECT_GE(states, 2u);
    EXPECT_EQ(pictures, 12u);
  }

  // Software decoding from the next picture: nothing until the decoder
  // shows a picture, which a key picture makes sure of.
  const size_t before = channel->messages().size();
  const size_t kept_before = sink->kept().size();
  decode->store(true);
  session::session_force_keyframe(*host_.session);
  ASSERT_TRUE(channel->wait_count(before + 6));
  const auto all = channel->messages();
  const auto kept = sink->kept();
  auto reference = video::H264Decoder::make();
  ASSERT_TRUE(reference);
  // The pictures written as H.264 after the flag flipped were never fed to
  // the sink's decoder; the reference decoder takes the same others, in order.
  std::set<uint32_t> as_h264;
  std::vector<const Bytes*> rgba_messages;
  for (size_t i = before; i < all.size(); ++i) {
    if (all[i].bytes[0] == 1) as_h264.insert(frame_id_of(all[i].bytes));
    else rgba_messages.push_back(&all[i].bytes);
  }
  size_t next = 0;
  for (size_t i = kept_before; i < kept.size() && next < rgba_messages.size(); ++i) {
    if (as_h264.contains(kept[i].frame_id)) continue;
    Bytes rgba;
    auto got = video::h264_decode_rgba(**reference, kept[i].data, rgba);
    if (!got || !*got) continue;  // the sink had no picture either
    const Bytes& m = *rgba_messages[next++];
    ASSERT_EQ(m[0], 2);
    EXPECT_EQ(frame_id_of(m), kept[i].frame_id);
    const size_t damage = u16_at(m, 6);
    ASSERT_EQ(m.size(), kScreenHeadLen + damage + rgba.size());
    EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), m.begin() + kScreenHeadLen + damage)) << kept[i].frame_id;
  }
  EXPECT_EQ(next, rgba_messages.size());
  EXPECT_GE(rgba_messages.size(), 1u);
}

}  // namespace
}  // namespace hv::ui
