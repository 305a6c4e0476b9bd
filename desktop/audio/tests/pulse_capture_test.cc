// Application and whole-computer capture against a private PulseAudio daemon,
// with players started outside this test's process tree (through a shell
// that exits at once) and one started as the test's own child. The players
// ask for 50 ms of latency, at which the server's sink then runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>

#include "desktop/audio/sound_sources.h"
#include "platform/sound_capture/pulse_sound_backend.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/pulse_server.h"
#include "testing/notifier.h"

namespace hv::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kHeardValues = 2 * 48000;  // a second of stereo
constexpr size_t kBlockFrames = 2400;        // 50 ms: whole periods of both tones
constexpr size_t kGapFrames = 96;            // 2 ms without a loud value is a gap

// Ten seconds of a stereo sine at half scale, as raw float32le.
fs::path write_tone(const fs::path& dir, int hz) {
  const fs::path path = dir / ("tone" + std::to_string(hz) + ".raw");
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 48000 * 10; ++i) {
    const float v = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / 48000.0));
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
  }
  return path;
}

// The power of `hz` in one block of the left channel (Goertzel over a Hann
// window), relative to full scale: 0.0625 for a sine at half scale.
double block_power(std::span<const float> stereo, double hz) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / 48000.0);
  const size_t frames = stereo.size() / 2;
  double s1 = 0, s2 = 0, window_sum = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / frames);
    window_sum += w;
    const double s = w * stereo[2 * i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / (window_sum * window_sum);
}

bool has_gap(std::span<const float> stereo) {
  for (size_t at = 0; at + 2 * kGapFrames <= stereo.size(); at += 2 * kGapFrames) {
    const auto part = stereo.subspan(at, 2 * kGapFrames);
    if (std::none_of(part.begin(), part.end(), [](float v) { return std::fabs(v) > 0.1f; })) return true;
  }
  return false;
}

// The mean power of each tone over the heard blocks without a gap. A player
// short of processor time leaves gaps in its stream; a block across one
// measures the gap, not what was captured.
struct TonePowers {
  size_t blocks = 0;
  double wanted = 0;
  double other = 0;
};
TonePowers tone_powers(const std::vector<float>& stereo, double wanted_hz, double other_hz) {
  TonePowers powers;
  const std::span<const float> all(stereo);
  for (size_t at = 0; at + 2 * kBlockFrames <= all.size(); at += 2 * kBlockFrames) {
    const auto block = all.subspan(at, 2 * kBlockFrames);
    if (has_gap(block)) continue;
    ++powers.blocks;
    powers.wanted += block_power(block, wanted_hz);
    powers.other += block_power(block, other_hz);
  }
  if (powers.blocks > 0) {
    powers.wanted /= static_cast<double>(powers.blocks);
    powers.other /= static_cast<double>(powers.blocks);
  }
  return powers;
}

// The capture heard the 440 Hz tone and not the 660 Hz one.
void expect_hears_440_only(const std::vector<float>& values) {
  const TonePowers powers = tone_powers(values, 440, 660);
  ASSERT_GE(powers.blocks, 3u) << "too few whole 50 ms blocks in a second of capture";
  EXPECT_GT(powers.wanted, 0.01) << "over " << powers.blocks << " blocks";
  EXPECT_LT(powers.other, powers.wanted / 1000) << "over " << powers.blocks << " blocks";
}

// Collects the first second of sound a capture delivers once it hears anything.
struct Heard {
  std::mutex mu;
  std::vector<float> values;
  hv::testing::Notifier changed;

  platform::SoundConsumer consumer() {
    return [this](std::span<const float> p) {
      {
        std::lock_guard lock(mu);
        const bool sound = std::any_of(p.begin(), p.end(), [](float v) { return std::fabs(v) > 0.01f; });
        if (values.empty() && !sound) return;
        for (float v : p) {
          if (values.size() < kHeardValues) values.push_back(v);
        }
      }
      changed.notify();
    };
  }
  std::vector<float> wait_full() {
    const bool full = changed.wait([&] { return values.size() >= kHeardValues; });
    EXPECT_TRUE(full) << "the capture heard " << values.size() << " values";
    std::lock_guard lock(mu);
    return values;
  }
};

class PulseCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HV_REQUIRE_TOOLS("pulseaudio", "pactl", "paplay", "sh");
    server_.emplace();
    if (!server_->ok()) {
      if (hv::testing::under_ci()) FAIL() << server_->error();
      GTEST_SKIP() << server_->error();
    }
    backend_ = platform::pulse_sound_backend_new({.server = server_->server()});
  }

  void TearDown() override {
    for (pid_t pid : detached_) ::kill(pid, SIGTERM);
    if (child_ > 0) {
      ::kill(child_, SIGTERM);
      hv::testing::wait_child(child_, child_out_);
    }
  }

  // A copy of the player named `name` (so that it is an application of its
  // own) playing `hz`, started by a shell that exits at once: the player
  // leaves this test's tree.
  pid_t play_detached(const std::string& name, int hz) {
    const fs::path exe = server_->dir() / name;
    fs::copy_file(fs::canonical("/usr/bin/paplay"), exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    const auto end = hv::testing::run_child(
        {"sh", "-c",
         "\"$0\" --raw --format=float32le --rate=48000 --channels=2 --latency-msec=50 \"$1\" >/dev/null 2>&1 & echo $!",
         exe.string(), write_tone(server_->dir(), hz).string()},
        server_->child_env());
    const pid_t pid = static_cast<pid_t>(std::stol(end.output));
    detached_.push_back(pid);
    return pid;
  }

  void play_as_child(int hz) {
    int in = -1;
    child_ = hv::testing::start_child(
        {"paplay", "--raw", "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=50",
         write_tone(server_->dir(), hz).string()},
        server_->child_env(), &in, &child_out_);
    ASSERT_GT(child_, 0);
    ::close(in);
  }

  // The listed application whose process is `pid`, once the server knows it.
  std::optional<SoundApp> listed(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + hv::testing::kWaitBound;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const SoundApp& app : list_sound_apps(*backend_)) {
        if (app.pid == static_cast<uint32_t>(pid)) return app;
      }
    }
    return std::nullopt;
  }

  std::optional<hv::testing::PulseServer> server_;
  std::shared_ptr<platform::SoundCaptureBackend> backend_;
  std::vector<pid_t> detached_;
  pid_t child_ = -1;
  int child_out_ = -1;
};

TEST_F(PulseCaptureTest, AppHearsItsOwnToneAndIsRefusedOnceItQuits) {
  const pid_t a = play_detached("player-a", 440);
  play_detached("player-b", 660);
  const auto app = listed(a);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->name, "Player-a");
  ASSERT_TRUE(server_->run_sink());

  Heard heard;
  auto capture = sound_capture_start(backend_, SoundTargetApp{app->id}, heard.consumer());
  ASSERT_TRUE(capture.ok()) << capture.error();
  expect_hears_440_only(heard.wait_full());
  platform::sound_capture_stop(*capture);

  // Once the player has quit, its entry is gone from a fresh list.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, a, 0));
  ASSERT_GE(pidfd, 0);
  ::kill(a, SIGTERM);
  pollfd p{pidfd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  ::close(pidfd);
  auto gone = sound_capture_start(backend_, SoundTargetApp{app->id}, heard.consumer());
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), kSoundAppGone);
}

TEST_F(PulseCaptureTest, ComputerHearsOtherProgramsButNotThisProgramsChildren) {
  play_as_child(660);
  const pid_t a = play_detached("player-a", 440);
  ASSERT_TRUE(listed(a));
  ASSERT_TRUE(server_->run_sink());

  Heard heard;
  auto capture = sound_capture_start(backend_, SoundTargetComputer{}, heard.consumer());
  ASSERT_TRUE(capture.ok()) << capture.error();
  expect_hears_440_only(heard.wait_full());
}

}  // namespace
}  // namespace hv::audio
