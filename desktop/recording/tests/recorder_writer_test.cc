// The writer thread on injected messages: what each file gets.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/byte_reader.h"
#include "base/log.h"
#include "desktop/recording/src/recorder_thread.h"
#include "desktop/recording/tests/media_tools.h"
#include "desktop/recording/tests/test_pictures.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/notifier.h"
#include "testing/temp_dir.h"

namespace hv::recording {
namespace {

namespace fs = std::filesystem;
// A low rate keeps the sample counts small: half a second is 4000 values.
constexpr uint32_t kRate = 8000;

// The samples of a 24-bit WAV file as floats.
std::vector<float> wav_samples(const fs::path& file) {
  const Bytes b = testing::read_all(file);
  std::vector<float> out;
  // Steps in whole 3-byte samples, so a cut-off tail is not read.
  for (size_t at = WavWriter::kHeaderLen; at + 3 <= b.size(); at += 3) {
    int32_t v = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
    // Extends the sign of the 24-bit value: 0xFFFFFF becomes -1.
    if (v & 0x800000) v -= 0x1000000;
    out.push_back(static_cast<float>(v) / 8388607.0f);
  }
  return out;
}

void expect_samples(const std::vector<float>& got, const std::vector<float>& want) {
  // The assertion leaves this helper on a length mismatch, so the loop never reads past the end of
  // `got`.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "sample " << i;
}

// Points the descriptor that has `file` open at /dev/full, so that every
// later write of its writer fails with ENOSPC.
bool redirect_to_dev_full(const fs::path& file) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) return false;
  bool done = false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // With an error code, a descriptor that cannot be read as a link is passed over instead of
    // throwing.
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != file) continue;
    // dup2 puts /dev/full in place under the same number, so the writer keeps using its descriptor
    // and notices nothing until a write fails.
    done = dup2(full, std::stoi(entry.path().filename().string())) >= 0;
    break;
  }
  // The duplicate keeps /dev/full open, so this one can go. If no descriptor matched, the result
  // is still false.
  close(full);
  return done;
}

struct Fixture {
  hv::testing::TempDir dir;
  hv::testing::FakeClock clock;
  std::shared_ptr<RecorderShared> shared = std::make_shared<RecorderShared>();
  std::shared_ptr<RecQueue> queue = std::make_shared<RecQueue>(kRate);
  RecorderWriters writers;

  fs::path file(const char* name) const { return dir.path() / name; }
  // Adds the three separate tracks. The DAW track is stereo and the other two are mono.
  void stems() {
    writers.daw.emplace(std::move(*WavWriter::create(file("b - DAW and app audio.wav"), kRate, 2)));
    writers.voices.emplace(std::move(*WavWriter::create(file("b - other voices.wav"), kRate, 1)));
    writers.mic.emplace(std::move(*WavWriter::create(file("b - my microphone.wav"), kRate, 1)));
  }
  void send(RecMsg m) { ASSERT_TRUE(queue->channel.send(std::move(m))); }
  std::vector<fs::path> run() {
    // The stop is queued first, then the writer runs on the calling thread and returns when it
    // reaches it. Everything a test sends must therefore be queued before run, and as the writers
    // are moved away, a fixture runs once.
    send(RecMsg::stop());
    return recorder_thread({queue, std::move(writers), dir.path(), "b", shared, kRate, &clock, clock.now()});
  }
  RecStatus status() {
    // The writer changes the status under this mutex, so a copy is taken while holding it.
    MutexLock lock(shared->status_mu);
    return shared->status;
  }
};

TEST(RecorderWriterTest, SoundOfEachFile) {
  // Two stereo frames, left and right in turn, and two mono values. The mix adds the mono value to
  // both sides: 0.1 + 0.05 and 0.2 + 0.05, then 0.3 + 0.06 and 0.4 + 0.06. The microphone is added
  // likewise: 0.36 + 0.02 = 0.38.
  const std::vector<float> stereo = {0.1f, 0.2f, 0.3f, 0.4f}, voices = {0.05f, 0.06f};
  const struct {
    const char* name;
    bool paused;
    std::vector<float> mic;  // sent before the playback
    std::vector<float> want_mix, want_mic;
  } kCases[] = {
      {"no microphone ever", false, {}, {0.15f, 0.25f, 0.36f, 0.46f}, {0, 0}},
      {"microphone mixed in", false, {0.01f, 0.02f, 0.03f}, {0.16f, 0.26f, 0.38f, 0.48f}, {0.01f, 0.02f}},
      {"paused: zeros of full length", true, {0.01f, 0.02f}, {0, 0, 0, 0}, {0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.writers.mix.emplace(std::move(*WavWriter::create(f.file("b - mix.wav"), kRate, 2)));
    f.stems();
    f.shared->paused = c.paused;
    // Sent before the playback, because the writer takes microphone values from what has already
    // arrived. Playback sets the length, so the third value, 0.03, is in no file.
    if (!c.mic.empty()) f.send(RecMsg::mic(c.mic));
    f.send(RecMsg::playback(stereo, voices));
    const auto files = f.run();
    EXPECT_EQ(files.size(), 4u);
    expect_samples(wav_samples(f.file("b - mix.wav")), c.want_mix);
    expect_samples(wav_samples(f.file("b - DAW and app audio.wav")),
                   c.paused ? std::vector<float>(4, 0.0f) : stereo);
    expect_samples(wav_samples(f.file("b - other voices.wav")), c.paused ? std::vector<float>(2, 0.0f) : voices);
    expect_samples(wav_samples(f.file("b - my microphone.wav")), c.want_mic);
    EXPECT_EQ(f.status().paused, c.paused);
  }
}

TEST(RecorderWriterTest, MicrophoneRingKeepsHalfASecond) {
  Fixture f;
  f.stems();
  // The ring holds 4000 values. After the first message it has 4000 to 7999, and the extra value
  // pushes out number 4000.
  std::vector<float> mic(kRate);  // one second, then one more value
  for (size_t i = 0; i < mic.size(); ++i) mic[i] = static_cast<float>(i) / kRate;
  f.send(RecMsg::mic(mic));
  f.send(RecMsg::mic(std::vector<float>{0.999f}));
  // 4001 stereo frames, one more than the ring holds, so that the last one finds it empty.
  const std::vector<float> silence(2 * (kRate / 2 + 1), 0.0f);
  f.send(RecMsg::playback(silence, std::span<const float>(silence).first(kRate / 2 + 1)));
  f.run();
  std::vector<float> want(mic.begin() + kRate / 2 + 1, mic.end());
  want.push_back(0.999f);
  want.push_back(0.0f);  // the ring ran empty
  expect_samples(wav_samples(f.file("b - my microphone.wav")), want);
}

TEST(RecorderWriterTest, NinetyKilohertzTicks) {
  const Clock::TimePoint t0{std::chrono::seconds(100)};
  // Ticks are rounded down but never fall below 1, even for a picture from before the start. 12
  // microseconds are 1.08 ticks and give 1, 23 are 2.07 and give 2. A day is 7776000000 ticks,
  // more than 32 bits can hold.
  const struct {
    Clock::Duration later;
    uint64_t want;
  } kCases[] = {
      {std::chrono::seconds(-1), 1},          // the picture came before the start
      {Clock::Duration::zero(), 1},
      {std::chrono::microseconds(11), 1},     // 0.99 ticks
      {std::chrono::microseconds(12), 1},
      {std::chrono::microseconds(23), 2},
      {std::chrono::nanoseconds(1'000'999), 90},  // whole microseconds only
      {std::chrono::seconds(1), 90000},
      {std::chrono::hours(24), 7'776'000'000},
  };
  for (const auto& c : kCases) EXPECT_EQ(ticks_90k(t0 + c.later, t0), c.want) << c.later.count();
}

TEST(RecorderWriterTest, MovieWithoutPictureIsListedAndLogged) {
  auto capture = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(capture);
  Fixture f;
  f.writers.movie.emplace(std::move(*MovieWriter::create(f.file("b.mov"), kRate)));
  // One second of sound and no picture message at all.
  const std::vector<float> stereo(2 * kRate, 0.25f), voices(kRate, 0.0f);
  f.send(RecMsg::playback(stereo, voices));
  const auto files = f.run();
  // Taken off before the checks, so nothing logged later ends up in the capture.
  log_set_sink(nullptr);
  EXPECT_EQ(files, std::vector<fs::path>{f.file("b.mov")});
  EXPECT_TRUE(capture->contains("HalvernSession::recorder",
                                "recording: no picture was shown, the movie has sound only"));
  const auto probe = testing::probe_movie(f.file("b.mov"));
  ASSERT_TRUE(probe.audio) << probe.errors;
  EXPECT_FALSE(probe.video);
  EXPECT_EQ(probe.audio->sample_rate, kRate);
}

TEST(RecorderWriterTest, FullDiskStopsWritingAndStillLists) {
  auto capture = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(capture);
  Fixture f;
  f.writers.mix.emplace(std::move(*WavWriter::create(f.file("b - mix.wav"), kRate, 2)));
  f.writers.daw.emplace(std::move(*WavWriter::create(f.file("b - DAW and app audio.wav"), kRate, 2)));
  // Must follow the creation of the writer, as the descriptor to replace has to be open already.
  ASSERT_TRUE(redirect_to_dev_full(f.file("b - DAW and app audio.wav")));
  // 24000 frames of 6 bytes are 144000 bytes, so the first message already forces a real write,
  // which fails.
  const std::vector<float> stereo(2 * kRate * 3, 0.5f), voices(kRate * 3, 0.0f);  // past the 64 KiB buffer
  f.send(RecMsg::playback(stereo, voices));
  f.send(RecMsg::playback(stereo, voices));
  auto files = f.run();
  log_set_sink(nullptr);
  EXPECT_EQ(f.status().error, "The disk is full - recording stopped.");
  std::sort(files.begin(), files.end());  // found in the folder's order
  EXPECT_EQ(files, (std::vector<fs::path>{f.file("b - DAW and app audio.wav"), f.file("b - mix.wav")}));
  // The second message came after the error: the mix holds the first alone.
  EXPECT_EQ(wav_samples(f.file("b - mix.wav")).size(), stereo.size());
  // Logged once, although a second message followed the error.
  EXPECT_EQ(capture->count("HalvernSession::recorder", "recording: write failed: No space left on device"), 1u);
}

TEST(RecorderWriterTest, WriteErrorTexts) {
  // A used-up quota reads the same to the user as a full disk. Other errors carry the system's own
  // text.
  EXPECT_EQ(rec_write_error_text({ENOSPC, std::system_category()}), "The disk is full - recording stopped.");
  EXPECT_EQ(rec_write_error_text({EDQUOT, std::system_category()}), "The disk is full - recording stopped.");
  EXPECT_EQ(rec_write_error_text({EHOSTDOWN, std::system_category()}),
            "Could not write the recording: Host is down");
  EXPECT_EQ(rec_write_error_text(make_error_code(Error::kWriteZero)),
            "Could not write the recording: failed to write whole buffer");
}

// A picture after dropped ones refers to pictures the movie lacks: the movie
// goes on at the next key picture, so that every written picture decodes.
TEST(RecorderWriterTest, AfterAPauseTheMovieGoesOnAtAKeyPicture) {
  Fixture f;
  f.writers.movie.emplace(std::move(*MovieWriter::create(f.file("b.mov"), kRate)));
  const Clock::TimePoint t0 = f.clock.now();
  std::vector<fs::path> files;
  // Counted on the writer's thread and read on this one, hence atomic.
  std::atomic<int> asks{0};
  // The writer needs a thread of its own here, since the pause flag has to change between
  // messages. It uses the locals by reference, so it must be joined before they go, and `files` is
  // read only after that.
  std::thread writer([&] {
    files = recorder_thread({f.queue, std::move(f.writers), f.dir.path(), "b", f.shared, kRate, &f.clock, t0,
                             [&] { ++asks; }});
  });
  const std::vector<float> stereo(2 * kRate / 10, 0.1f), voices(kRate / 10, 0.0f);
  // Everything sent so far has been handled once the writer has taken it all
  // and then shows `secs`: it updates the status after the message it
  // handles once more than 500 ms have passed.
  auto handled = [&](uint64_t secs) {
    const auto taken_bound = std::chrono::steady_clock::now() + hv::testing::kWaitBound;
    while (!f.queue->channel.empty() && std::chrono::steady_clock::now() < taken_bound) std::this_thread::yield();
    // One second is more than the 500 ms between status updates, so the next message brings an
    // update. It is sent after the queue is empty, so seeing `secs` means that the earlier
    // messages are done.
    f.clock.advance(std::chrono::seconds(1));
    f.send(RecMsg::playback(stereo, voices));
    const auto bound = std::chrono::steady_clock::now() + hv::testing::kWaitBound;
    while (f.status().secs < secs && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    ASSERT_EQ(f.status().secs, secs);
  };
  const auto pictures = testing::encode_test_pictures(64, 48, 6, 4);  // K P P P K P
  auto picture = [&](size_t i) {
    f.send(RecMsg::picture(pictures[i].access_unit, pictures[i].keyframe ? 1 : 0, 64, 48,
                           t0 + std::chrono::milliseconds(40 * (i + 1))));
  };
  picture(0);
  picture(1);
  // Without this wait, the writer might see the pause flag while pictures 0 and 1 are still
  // queued, and leave them out.
  handled(1);
  f.shared->paused = true;
  picture(2);
  // Likewise, picture 2 has to be handled before the pause ends, or it would be written.
  handled(2);
  f.shared->paused = false;
  for (size_t i = 3; i < 6; ++i) picture(i);
  f.send(RecMsg::stop());
  writer.join();
  EXPECT_EQ(asks, 1);  // at picture 3, the one it could not write
  ASSERT_EQ(files, std::vector<fs::path>{f.file("b.mov")});
  const auto probe = testing::probe_movie(f.file("b.mov"));
  EXPECT_TRUE(probe.ok) << probe.errors;
  // Pictures 0, 1, 4 and 5. Picture 2 fell in the pause, and picture 3 refers to it.
  EXPECT_EQ(probe.video_key_flags, "K_K_");
  std::string errors;
  EXPECT_TRUE(testing::ffmpeg_decodes(f.file("b.mov"), &errors)) << errors;
}

// A picture lost on its way to the writer (the tap busy, the queue full)
// marks the next one: the movie goes on at the next key picture as well.
TEST(RecorderWriterTest, AfterALostPictureTheMovieGoesOnAtAKeyPicture) {
  Fixture f;
  f.writers.movie.emplace(std::move(*MovieWriter::create(f.file("c.mov"), kRate)));
  const Clock::TimePoint t0 = f.clock.now();
  std::vector<fs::path> files;
  std::atomic<int> asks{0};
  std::thread writer([&] {
    files = recorder_thread({f.queue, std::move(f.writers), f.dir.path(), "c", f.shared, kRate, &f.clock, t0,
                             [&] { ++asks; }});
  });
  const auto pictures = testing::encode_test_pictures(64, 48, 6, 4);  // K P P P K P
  for (size_t i : {0, 1, 3, 4, 5}) {  // picture 2 is lost
    RecMsg m = RecMsg::picture(pictures[i].access_unit, pictures[i].keyframe ? 1 : 0, 64, 48,
                               t0 + std::chrono::milliseconds(40 * (i + 1)));
    // Set by hand, as no tap is involved here. Nothing but the mark tells the writer that a
    // picture is missing. No waiting is needed between sends, since the mark travels with its
    // message.
    m.after_gap = i == 3;
    f.send(std::move(m));
  }
  f.send(RecMsg::stop());
  writer.join();
  EXPECT_EQ(asks, 1);  // at picture 3
  ASSERT_EQ(files, std::vector<fs::path>{f.file("c.mov")});
  const auto probe = testing::probe_movie(f.file("c.mov"));
  EXPECT_TRUE(probe.ok) << probe.errors;
  // Pictures 0, 1, 4 and 5: picture 3 arrived but was left out.
  EXPECT_EQ(probe.video_key_flags, "K_K_");
  std::string errors;
  EXPECT_TRUE(testing::ffmpeg_decodes(f.file("c.mov"), &errors)) << errors;
}

TEST(RecorderWriterTest, CameraWhilePausedReachesTheReels) {
  Fixture f;
  auto movie = MovieWriter::create(f.file("b - reels.mov"), kRate);
  ASSERT_TRUE(movie);
  Composer* composer = nullptr;
  auto encoder = composer_encoder_new(true, 720, 1280, 30, 5'000'000, std::chrono::seconds(2), f.clock.now(), composer);
  ASSERT_TRUE(encoder) << encoder.error();
  // A second reference to the encoder. run() moves the writers away, and this keeps the encoder
  // alive for the checks made through `composer` afterwards.
  std::shared_ptr<video::ClipEncoder> kept = std::move(*encoder);
  f.writers.reels.emplace(Reels{std::move(*movie), kept, composer, f.clock.now()});
  // Set before anything is sent, so both pictures below are handled during the pause.
  f.shared->paused = true;
  const auto pictures = testing::encode_test_pictures(64, 48, 1, 1);
  f.send(RecMsg::camera(7, pictures[0].access_unit));
  f.send(RecMsg::picture(pictures[0].access_unit, 1, 64, 48, f.clock.now()));
  f.run();
  // One source for the camera and one for the screen: the pause keeps neither from the composer.
  ASSERT_EQ(composer->sources.size(), 2u);
  // The camera message carries no size, so 64 has to come from the picture data itself.
  EXPECT_EQ(composer->sources.at(camera_source(7)).width, 64u);
  EXPECT_EQ(composer->sources.at(kScreenSource).height, 48u);
}

}  // namespace
}  // namespace hv::recording
