// A recording in a room of two sessions on the relay double, run the way the
// recording command and the shell's state reaction run it: the recording is
// announced, the room confirms it (my_rec), recorder_start makes the movie
// and the stems, the host's screen reaches the movie through the recorder
// tap when the host records and through the frame sink when the viewer
// does, a withdrawn confirmation pauses it, and stop lists the files, which
// ffprobe, mediainfo and soxi read back. The recorder is one per process, so
// each test records once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/random.h"
#include "desktop/audio/voice_audio.h"
#include "desktop/recording/recorder.h"
#include "desktop/relay/relay.h"
#include "desktop/session/media_receive.h"
#include "desktop/session/ports/recorder_tap.h"
#include "desktop/session/recording_taps.h"
#include "desktop/session/session.h"
#include "desktop/session/share.h"
#include "desktop/session/voice.h"
#include "desktop/shell/encoder_factory.h"
#include "desktop/ui/frame_sink.h"
#include "platform/audio/null_audio_host.h"
#include "testing/latest_value.h"
#include "testing/media/media_tools.h"
#include "testing/relay/relay_double.h"
#include "testing/session/room_net.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"
#include "testing/temp_dir.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using session::UiState;
using Seconds = std::chrono::duration<double>;

struct RecordingMember {
  hv::testing::LatestValue<UiState> states;
  std::shared_ptr<session::Session> session;
  uint32_t peer = 0;
};

// The samples of a mono 24-bit WAV file as our writer makes it (44-byte header).
std::vector<int32_t> wav_samples(const std::filesystem::path& file) {
  const Bytes b = hv::testing::read_all(file);
  std::vector<int32_t> out;
  if (b.size() < 44 || b[22] != 1 || b[34] != 24) return out;
  for (size_t i = 44; i + 3 <= b.size(); i += 3) {
    const int32_t v = b[i] | b[i + 1] << 8 | b[i + 2] << 16;
    out.push_back(v & 0x800000 ? v - 0x1000000 : v);
  }
  return out;
}

// Whether any sample of [from, to) seconds is not zero.
bool sounds_between(const std::vector<int32_t>& samples, uint32_t rate, double from, double to) {
  const size_t a = static_cast<size_t>(std::max(0.0, from) * rate), b = static_cast<size_t>(to * rate);
  for (size_t i = a; i < std::min(b, samples.size()); ++i)
    if (samples[i] != 0) return true;
  return false;
}

double to_double(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The presentation times of the movie's video packets, in seconds.
std::vector<double> video_times(const std::filesystem::path& movie) {
  const auto run = hv::testing::run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "packet=pts_time", "-of", "csv=p=0", movie.string()});
  std::vector<double> out;
  size_t at = 0;
  while (at < run.out.size()) {
    const size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) out.push_back(to_double(line));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The pictures the recorder was offered: when (seconds since the recording's
// start) and whether each was a key picture. The test plans on these, the
// recording's own events, rather than on the wall clock.
class PictureFeed {
 public:
  explicit PictureFeed(const Clock::TimePoint* started_at) : started_at_(started_at) {}
  void offered(bool key) {
    const double at = Seconds(SystemClock::instance().now() - *started_at_).count();
    std::lock_guard lock(mu_);
    offers_.push_back({at, key});
  }
  size_t keys() {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count_if(offers_.begin(), offers_.end(), [](const Offer& o) { return o.key; }));
  }
  // When the last picture was offered; -1 before the first.
  double last_at() {
    std::lock_guard lock(mu_);
    return offers_.empty() ? -1.0 : offers_.back().at;
  }

 private:
  struct Offer {
    double at;
    bool key;
  };
  const Clock::TimePoint* started_at_;
  std::mutex mu_;
  std::vector<Offer> offers_;
};

class RoomRecordingTest : public ::testing::Test {
 protected:
  RoomRecordingTest() {
    audio_->add_device(platform::NullDeviceSpec{
        .name = "Mic A",
        .direction = platform::AudioDirection::kInput,
        .generator = [](uint64_t frame, uint16_t) { return 0.2f * std::sin(float(frame) * 2.0f * 3.14159265f * 440.0f / 48000.0f); }});
    audio_->add_device({.name = "Speakers B", .direction = platform::AudioDirection::kOutput});
  }
  ~RoomRecordingTest() override {
    stop_capture();
    voice_.reset();
    for (RecordingMember* m : {&host_, &viewer_})
      if (m->session) session::session_stop(*m->session);
    for (RecordingMember* m : {&host_, &viewer_})
      if (m->session) {
        EXPECT_TRUE(session::session_wait_finished(*m->session, 10s));
      }
  }

  // Both join; the first one hosts. The recorder's states pause the recording
  // while the room's confirmation is missing, as the shell does.
  void start_room(RecordingMember& recorder) {
    for (RecordingMember* m : {&host_, &viewer_}) {
      const bool records = m == &recorder;
      auto s = session::session_start(
          runtime_, relay_runtime_, {.cid = m == &host_ ? "host" : "viewer", .aec = false, .daw_receive = false}, tickets_,
          nullptr, make_encoder_factory(false),
          [m, records, this](const UiState& s) {
            if (records && recording_.load() && s.status != "stopped") recording::recorder_set_paused(!s.my_rec);
            m->states.set(s);
          },
          session::session_audio_new);
      ASSERT_TRUE(s.ok()) << s.error();
      m->session = *s;
      ASSERT_TRUE(m->states.wait([](const UiState& s) { return s.status == "live" && s.me != 0; }));
      m->peer = m->states.get().me;
    }
    ASSERT_TRUE(host_.states.wait([](const UiState& s) { return s.i_am_host && s.peers.size() == 2; }));
    ASSERT_TRUE(viewer_.states.wait([&](const UiState& s) { return s.host == host_.peer && s.peers.size() == 2; }));
    auto voice = audio::voice_audio_start(audio_, session::session_voice(recorder.session), "Mic A", "Speakers B");
    ASSERT_TRUE(voice) << voice.error();
    voice_ = std::move(*voice);
    session::session_set_muted(*recorder.session, false);
  }

  // The room's word on `m`'s recording, to both members.
  void room_says_recording(const RecordingMember& m, bool on) {
    const std::string text = json{{"t", "rec"}, {"peer", m.peer}, {"uid", m.peer}, {"name", "Rec"}, {"on", on}}.dump();
    for (size_t conn = 0; conn < relay_.connection_count(); ++conn) relay_.send_text(conn, text);
  }

  // Announces the recording, waits for the confirmation, and starts the
  // recorder with picture and stems at the output device's rate.
  void start_recording(RecordingMember& m) {
    session::session_set_recording(*m.session, true);
    ASSERT_TRUE(relay_.wait_until([&] {
        for (const std::string& t : relay_.connection(conn_of(m)).texts)
        if (t == R"({"on":true,"t":"rec"})") return true;
      return false;
    }));
    room_says_recording(m, true);
    ASSERT_TRUE(m.states.wait([](const UiState& s) { return s.my_rec; }));
    // The writer asks for a key picture while its movie waits for one (a
    // picture lost on its way, the slot busy under load), as the recording
    // command has it ask: the host forces one, the viewer asks the host
    // through the relay, which this double leaves to the test to pass on.
    std::function<void()> ask = [host = host_.session] { session::session_force_keyframe(*host); };
    if (&m == &viewer_) {
      ask = [this, viewer = viewer_.session, host_conn = conn_of(host_)] {
        session::session_request_keyframe(*viewer);
        relay_.send_text(host_conn, json{{"t", "kf_request"}, {"peer", viewer_.peer}}.dump());
      };
    }
    auto rec = recording::recorder_start(
        {.title = "Jam", .sample_rate = voice_->out_rate, .picture = true, .stems = true, .ask_key_picture = ask},
        {dir_.path() / "Music", dir_.path() / "Videos", &SystemClock::instance()});
    ASSERT_TRUE(rec) << rec.error();
    rec_.emplace(std::move(*rec));
    started_at_ = SystemClock::instance().now();
    recording_ = true;
  }

  // The host shares 640 x 360 and a capture thread hands it a frame every 40 ms.
  void share() {
    session::session_start_share(*host_.session, "Screen", 640, 360, std::nullopt);
    ASSERT_TRUE(host_.states.wait([](const UiState& s) { return s.sharing; }));
    capture_ = std::thread([this] {
      auto due = std::chrono::steady_clock::now();
      for (uint8_t n = 0; !stop_capture_.load(); ++n) {
        Bytes frame(640 * 360 * 4);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i / 2560 + n * 3);
        session::session_push_screen_frame(*host_.session, std::move(frame), 640, 360, 640 * 4);
        due += 40ms;
        std::this_thread::sleep_until(due);
      }
    });
  }
  void stop_capture() {
    stop_capture_ = true;
    if (capture_.joinable()) capture_.join();
  }

  // The host's encoder makes a key picture next: forced when the recorder
  // hosts, else asked for by the viewer and passed on by the relay.
  void ask_key_picture(RecordingMember& recorder) {
    if (&recorder == &host_) {
      session::session_force_keyframe(*host_.session);
      return;
    }
    const size_t asked = num_key_requests();
    session::session_request_keyframe(*viewer_.session);
    ASSERT_TRUE(relay_.wait_until([&] { return num_key_requests() > asked; }));
    relay_.send_text(conn_of(host_), json{{"t", "kf_request"}, {"peer", viewer_.peer}}.dump());
  }
  size_t num_key_requests() {
    const auto texts = relay_.connection(conn_of(viewer_)).texts;
    return std::count(texts.begin(), texts.end(), std::string(R"({"t":"kf_request"})"));
  }
  size_t conn_of(const RecordingMember& m) {
    for (size_t conn = 0; conn < relay_.connection_count(); ++conn)
      if (relay_.connection(conn).member_id == m.peer) return conn;
    ADD_FAILURE() << "no connection of member " << m.peer;
    return 0;
  }

  double since_start() const { return Seconds(SystemClock::instance().now() - started_at_).count(); }
  // Lets the recording run until `seconds` after its start.
  void run_until(double seconds) {
    const auto due = started_at_ + std::chrono::duration_cast<Clock::Duration>(Seconds(seconds));
    std::this_thread::sleep_until(due);
  }

  // Waits up to 30 s until the microphone stem, as far as it reached the disk
  // (every half second), sounds somewhere past `from` seconds and goes on
  // half a second beyond: a loaded machine leaves gaps in the microphone.
  bool wait_for_mic_sound(double from) {
    const std::string base = rec_->folder().filename().string();
    const std::filesystem::path stem = rec_->folder() / (base + " - my microphone.wav");
    const uint32_t rate = voice_->out_rate;
    return relay_.wait_until(
        [&] {
          const std::vector<int32_t> mic = wav_samples(stem);
          for (size_t i = static_cast<size_t>(from * rate); i < mic.size(); ++i)
            if (mic[i] != 0) return mic.size() >= i + rate / 2;
          return false;
        },
        30s, 50ms);
  }

  // Waits up to 30 s for `pred` on the pictures the recorder was offered.
  bool wait_for_feed(const std::function<bool()>& pred) { return relay_.wait_until(pred, 30s, 10ms); }

  // Records 1.5 s from the first key picture, pauses 1.5 s by withdrawing the
  // confirmation, records 1.5 s more, stops and checks the files. The plan
  // follows the recording's own events, which a loaded machine brings later
  // than planned: it starts at the first key picture the recorder was
  // offered, the pause waits for the microphone in the stem, the resume for
  // the pause to be seen, and the stop for a key picture after the resume,
  // for pictures a second past it and for the microphone in the stem again.
  void record_pause_and_check(RecordingMember& recorder, PictureFeed& feed) {
    ASSERT_TRUE(wait_for_feed([&] { return feed.keys() > 0; })) << "no key picture after the start";
    const double first_key_at = since_start();
    const double plan = std::max(0.0, first_key_at - 0.5);
    run_until(plan + 1.5);
    ASSERT_TRUE(wait_for_mic_sound(0.3)) << "no microphone after the start";
    room_says_recording(recorder, false);
    ASSERT_TRUE(recorder.states.wait([](const UiState& s) { return !s.my_rec; }));
    const double paused_at = since_start();
    run_until(std::max(plan + 3.0, paused_at + 1.0));
    room_says_recording(recorder, true);
    ASSERT_TRUE(recorder.states.wait([](const UiState& s) { return s.my_rec; }));
    const double resumed_at = since_start();
    const size_t keys_at_resume = feed.keys();
    // The movie goes on at a key picture: asked for as at the start.
    ask_key_picture(recorder);
    run_until(plan + 4.5);
    ASSERT_TRUE(wait_for_feed([&] { return feed.keys() > keys_at_resume; })) << "no key picture after the resume";
    ASSERT_TRUE(wait_for_feed([&] { return feed.last_at() > resumed_at + 1.0; })) << "no picture a second after the resume";
    ASSERT_TRUE(wait_for_mic_sound(resumed_at + 0.4)) << "no microphone after the resume";
    recording_ = false;
    const std::vector<std::filesystem::path> files = recording::recorder_stop(*rec_);
    const double stopped_at = since_start();
    stop_capture();

    // The movie first, then the stems.
    ASSERT_EQ(files.size(), 4u);
    const std::string base = files[0].stem().string();
    EXPECT_EQ(files[0].filename(), base + ".mov");
    std::map<std::string, std::filesystem::path> stems;
    for (size_t i = 1; i < files.size(); ++i) stems[files[i].filename().string()] = files[i];
    const std::filesystem::path mic_stem = files[0].parent_path() / (base + " - my microphone.wav");
    EXPECT_EQ(stems, (std::map<std::string, std::filesystem::path>{
                         {base + " - DAW and app audio.wav", files[0].parent_path() / (base + " - DAW and app audio.wav")},
                         {base + " - my microphone.wav", mic_stem},
                         {base + " - other voices.wav", files[0].parent_path() / (base + " - other voices.wav")}}));

    const hv::testing::MovieProbe probe = hv::testing::probe_movie(files[0]);
    EXPECT_TRUE(probe.ok) << probe.errors;
    ASSERT_TRUE(probe.video && probe.audio);
    EXPECT_EQ(probe.video->codec, "h264");
    EXPECT_EQ(probe.video->width, 640u);
    EXPECT_EQ(probe.video->height, 360u);
    EXPECT_EQ(probe.video_key_flags.substr(0, 1), "K");
    EXPECT_TRUE(probe.audio->codec.starts_with("pcm_")) << probe.audio->codec;
    EXPECT_EQ(probe.audio->sample_rate, voice_->out_rate);
    const double sound = to_double(probe.audio->duration);
    EXPECT_NEAR(sound, stopped_at, 0.6);
    // Pictures from the first one on, none while paused.
    const std::vector<double> times = video_times(files[0]);
    ASSERT_FALSE(times.empty());
    EXPECT_LT(times.front(), first_key_at + 0.5);
    EXPECT_GT(times.back(), resumed_at + 0.5);
    for (double t : times) EXPECT_FALSE(t > paused_at + 0.2 && t < resumed_at - 0.2) << "picture at " << t;
    // The video lasts from its first picture to its last, and the last one as
    // long as the gap before it (a loaded machine widens that gap).
    ASSERT_GE(times.size(), 2u);
    const double video_duration = to_double(probe.video->duration);
    const double last_gap = times.back() - times[times.size() - 2];
    EXPECT_NEAR(video_duration, times.back() - times.front() + last_gap, 0.002);

    const auto tracks = hv::testing::mediainfo_tracks(files[0]);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].type, "Video");
    EXPECT_EQ(tracks[0].format, "AVC");
    EXPECT_EQ(tracks[1].type, "Audio");
    EXPECT_EQ(tracks[1].format, "PCM");
    EXPECT_NEAR(tracks[1].duration, sound, 0.05);
    // mediainfo counts the video from the recording's start, ffprobe from the first picture.
    EXPECT_NEAR(tracks[0].duration, times.front() + to_double(probe.video->duration), 0.05);

    for (size_t i = 1; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].filename().string());
      const auto soxi = hv::testing::run_tool({"soxi", "-D", files[i].string()});
      EXPECT_EQ(soxi.exit_code, 0) << soxi.err;
      EXPECT_NEAR(to_double(soxi.out), sound, 0.05);
    }
    // The microphone sounds while recording and is silent while paused.
    const std::vector<int32_t> mic = wav_samples(mic_stem);
    const uint32_t rate = voice_->out_rate;
    EXPECT_TRUE(sounds_between(mic, rate, 0.3, paused_at - 0.4));
    EXPECT_FALSE(sounds_between(mic, rate, paused_at + 0.4, resumed_at - 0.4));
    EXPECT_TRUE(sounds_between(mic, rate, resumed_at + 0.4, stopped_at - 0.4));
  }

  hv::testing::RoomNet room_net_;
  hv::testing::RelayDouble& relay_ = room_net_.relay;
  relay::RelayRuntime& relay_runtime_ = room_net_.relay_runtime;
  session::ThreadedSessionRuntime& runtime_ = room_net_.runtime;
  std::shared_ptr<hv::testing::ScriptedTicketSource>& tickets_ = room_net_.tickets;
  std::shared_ptr<platform::NullAudioHost> audio_ =
      std::make_shared<platform::NullAudioHost>(platform::NullAudioHost::Pacing::kRealTime);
  hv::testing::TempDir dir_;
  RecordingMember host_, viewer_;
  std::unique_ptr<audio::VoiceAudio> voice_;
  std::optional<recording::RecorderHandle> rec_;
  std::atomic<bool> recording_{false};
  Clock::TimePoint started_at_{};
  PictureFeed feed_{&started_at_};
  std::thread capture_;
  std::atomic<bool> stop_capture_{false};
};

// Notes every picture that went on to the program's sink.
class FeedingSink final : public session::FrameSink {
 public:
  FeedingSink(std::shared_ptr<session::FrameSink> inner, PictureFeed& feed) : inner_(std::move(inner)), feed_(feed) {}
  void picture(session::ReceivedPicture picture) override {
    const bool key = picture.picture.keyframe;
    inner_->picture(std::move(picture));
    feed_.offered(key);
  }
  void camera(uint32_t sender, records::CompletedPicture picture) override { inner_->camera(sender, std::move(picture)); }
  void tiles(ByteSpan body) override { inner_->tiles(body); }
  void stream_ended(session::PictureStream stream) override { inner_->stream_ended(stream); }

 private:
  std::shared_ptr<session::FrameSink> inner_;
  PictureFeed& feed_;
};

// Notes every picture that went on through the program's recorder tap.
class FeedingTap final : public session::RecorderTap {
 public:
  FeedingTap(std::unique_ptr<session::RecorderTap> inner, PictureFeed& feed) : inner_(std::move(inner)), feed_(feed) {}
  void screen_picture(ByteSpan picture, bool key, uint16_t width, uint16_t height) override {
    inner_->screen_picture(picture, key, width, height);
    feed_.offered(key);
  }

 private:
  std::unique_ptr<session::RecorderTap> inner_;
  PictureFeed& feed_;
};

TEST_F(RoomRecordingTest, TheHostRecordsItsOwnShareThroughTheTap) {
  start_room(host_);
  share();
  start_recording(host_);
  session::session_set_recorder_tap(*host_.session, std::make_unique<FeedingTap>(session::recorder_picture_tap(), feed_));
  session::session_force_keyframe(*host_.session);
  record_pause_and_check(host_, feed_);
  session::session_set_recorder_tap(*host_.session, nullptr);
}

TEST_F(RoomRecordingTest, TheViewerRecordsTheHostsShareThroughTheFrameSink) {
  start_room(viewer_);
  // The program's sink, with no page channel: the recorder still gets the pictures.
  auto sink = std::make_shared<FeedingSink>(
      ui::frame_sink({std::make_shared<Slot<std::shared_ptr<platform::VideoChannel>>>(),
                      std::make_shared<std::atomic<bool>>(false), {}}),
      feed_);
  session::session_set_frame_sink(*viewer_.session, sink);
  start_recording(viewer_);
  share();
  record_pause_and_check(viewer_, feed_);
}

}  // namespace
}  // namespace hv::shell
