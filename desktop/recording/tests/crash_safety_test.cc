// A recording child process is killed at random points, or runs into its file
// size limit; the repair must turn what it left into a movie that ffmpeg
// decodes completely, holding at least every sample flushed before the end.
// A killed stem writer loses less than half a second of sound at any rate.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <random>

#include "desktop/recording/movie_writer.h"
#include "desktop/recording/recording_index.h"
#include "desktop/recording/recording_repair.h"
#include "desktop/recording/src/wav_writer.h"
#include "desktop/recording/tests/media_tools.h"
#include "desktop/recording/tests/test_pictures.h"
#include "testing/temp_dir.h"

namespace hv::recording {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRate = 48000;
constexpr size_t kFramesPerPicture = kRate / 30;

// What the child had flushed when it last reported.
struct Progress {
  uint32_t pictures = 0;
  uint32_t frames = 0;
};

// Records pictures at 30 per second with their share of sound, reporting on
// `report` after every chunk (when the media and index were flushed). It
// never gets more than `lead` chunks ahead of the acknowledgements read from
// `ack`, so the parent's kill lands while it is writing. Never returns.
[[noreturn]] void record_child(const fs::path& movie,
                               const std::vector<testing::TestPicture>& pictures, int report,
                               int ack, int lead, size_t max_pictures) {
  auto w = MovieWriter::create(movie, kRate);
  if (!w) _exit(2);
  std::vector<float> sound(2 * kFramesPerPicture);
  size_t reported = 0;
  int ahead = 0;
  for (size_t i = 0; i < max_pictures; ++i) {
    const auto& p = pictures[i % pictures.size()];
    if (!w->write_video(p.access_unit, p.keyframe, 320, 240, 1 + 3000 * i)) break;
    for (size_t k = 0; k < sound.size(); ++k) sound[k] = 0.2f * std::sin(0.03f * float(k + i));
    if (!w->push_sound(sound)) break;
    if (w->tables().chunks.size() == reported) continue;
    reported = w->tables().chunks.size();
    uint64_t frames = 0;
    for (const auto& c : w->tables().chunks) frames += c.frames;
    const Progress now{static_cast<uint32_t>(w->tables().pictures.size()),
                       static_cast<uint32_t>(frames)};
    if (write(report, &now, sizeof now) != sizeof now) _exit(3);
    if (++ahead >= lead) {
      char token;
      if (read(ack, &token, 1) != 1) _exit(4);
      --ahead;
    }
  }
  // Out of media (or failed): wait to be killed without finishing the movie.
  char token;
  while (read(ack, &token, 1) == 1) {
  }
  _exit(0);
}

// Runs `child` (given the write end of the report pipe and the read end of
// the acknowledgement pipe) in a child process, reads `reports` of its
// reports of type T, acknowledging each, then kills it. Returns the last
// report it sent before it died (T{} when none).
template <class T, class Child>
T kill_after_reports(int reports, Child child) {
  int report[2], ack[2];
  if (pipe(report) != 0 || pipe(ack) != 0) {
    ADD_FAILURE() << "no pipe";
    return T{};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    close(ack[1]);
    child(report[1], ack[0]);
    _exit(0);
  }
  close(report[1]);
  close(ack[0]);
  T last{};
  for (int i = 0; pid > 0 && i < reports; ++i) {
    T r;
    if (read(report[0], &r, sizeof r) != sizeof r) break;
    last = r;
    if (write(ack[1], "k", 1) != 1) break;
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
  } else {
    ADD_FAILURE() << "no child process";
  }
  for (T r; read(report[0], &r, sizeof r) == sizeof r;) last = r;
  close(report[0]);
  close(ack[1]);
  return last;
}

// Checks the repaired movie against the least the child reported.
void expect_repaired_movie(const fs::path& movie, const Progress& least) {
  auto r = recording_repair(movie);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(*r);
  EXPECT_FALSE(fs::exists(movie_index_path(movie)));
  std::string errors;
  EXPECT_TRUE(testing::ffmpeg_decodes(movie, &errors)) << errors;
  const auto probe = testing::probe_movie(movie);
  EXPECT_TRUE(probe.ok) << probe.errors;
  ASSERT_TRUE(probe.audio);
  EXPECT_GE(probe.audio->duration_ts, least.frames);
  if (least.pictures > 0 || probe.video) {
    ASSERT_TRUE(probe.video);
    EXPECT_EQ(probe.video->num_decoded, probe.video->num_frames);
    EXPECT_GE(probe.video->num_decoded, least.pictures);
    EXPECT_EQ(probe.video_key_flags.substr(0, 1), "K");
  }
}

class CrashSafetyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pictures_ = new auto(testing::encode_test_pictures(320, 240, 60, 30)); }
  static void TearDownTestSuite() { delete pictures_; }
  static std::vector<testing::TestPicture>* pictures_;
  hv::testing::TempDir dir_;
};
std::vector<testing::TestPicture>* CrashSafetyTest::pictures_ = nullptr;

TEST_F(CrashSafetyTest, KilledWriterIsRepaired) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    const fs::path movie = dir_.path() / ("run " + std::to_string(run) + ".mov");
    // Kill after a random number of chunks, the child up to four chunks further on.
    const int chunks = std::uniform_int_distribution<int>(1, 10)(rng);
    const Progress last = kill_after_reports<Progress>(
        chunks, [&](int report, int ack) { record_child(movie, *pictures_, report, ack, 4, 30 * 60); });
    expect_repaired_movie(movie, last);
  }
}

// A file size limit cuts the movie inside a write, as a full disk does: the
// writer reports the system's error and what reached the file is repairable.
// The limit is lifted again before finishing, as when space is freed: the
// writer must still not append to a movie whose length no longer matches its
// offsets, so finishing fails and leaves the index.
TEST_F(CrashSafetyTest, WriterStoppedByFileSizeLimitIsRepaired) {
  const fs::path movie = dir_.path() / "limited.mov";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(report[0]);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{700000, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto w = MovieWriter::create(movie, kRate);
    if (!w) _exit(2);
    std::vector<float> sound(2 * kFramesPerPicture, 0.1f);
    Progress flushed;
    std::error_code error;
    for (size_t i = 0; i < 900 && !error; ++i) {
      const auto& p = (*pictures_)[i % pictures_->size()];
      auto s = w->write_video(p.access_unit, p.keyframe, 320, 240, 1 + 3000 * i);
      if (s) s = w->push_sound(sound);
      if (!s) error = s.error();
      if (s && i % 15 == 14) {
        flushed = {static_cast<uint32_t>(i + 1), static_cast<uint32_t>((i + 1) * kFramesPerPicture)};
      }
    }
    limit.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool finish_failed = !w->finish();
    const bool too_big = error == std::errc::file_too_large;
    if (write(report[1], &flushed, sizeof flushed) != sizeof flushed) _exit(3);
    _exit(too_big && finish_failed ? 0 : 1);
  }
  close(report[1]);
  Progress flushed;
  ASSERT_EQ(read(report[0], &flushed, sizeof flushed), static_cast<ssize_t>(sizeof flushed));
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(movie_index_path(movie)));
  EXPECT_GT(flushed.pictures, 0u);
  expect_repaired_movie(movie, flushed);
}

// Writes 20 ms blocks to a mono stem at `rate`, reporting the frames handed to
// the writer after each block, at most `lead` blocks ahead of the
// acknowledgements. Never returns.
[[noreturn]] void stem_child(const fs::path& stem, uint32_t rate, int report, int ack, int lead) {
  auto w = WavWriter::create(stem, rate, 1);
  if (!w) _exit(2);
  std::vector<float> block(rate / 50);
  uint64_t frames = 0;
  for (int ahead = 0;;) {
    for (size_t k = 0; k < block.size(); ++k) block[k] = 0.5f * std::sin(0.01f * float(frames + k)) + 0.25f;
    if (!w->write(block)) _exit(3);
    frames += block.size();
    if (write(report, &frames, sizeof frames) != sizeof frames) _exit(4);
    if (++ahead >= lead) {
      char token;
      if (read(ack, &token, 1) != 1) _exit(5);
      --ahead;
    }
  }
}

TEST(StemCrashTest, KilledStemLosesAtMostHalfASecond) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  hv::testing::TempDir dir;
  for (const uint32_t rate : {8000u, 16000u, 48000u}) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, run " << run);
      const fs::path stem = dir.path() / (std::to_string(rate) + " " + std::to_string(run) + ".wav");
      // 0.6 s to 3 s of sound, so the kill falls anywhere between two flushes.
      const int blocks = std::uniform_int_distribution<int>(30, 150)(rng);
      const uint64_t written = kill_after_reports<uint64_t>(
          blocks, [&](int report, int ack) { stem_child(stem, rate, report, ack, 3); });

      auto repaired = wav_stem_repair(stem);
      ASSERT_TRUE(repaired) << repaired.error().message();
      const auto soxi = testing::run_tool({"soxi", "-s", stem.string()});
      ASSERT_EQ(soxi.exit_code, 0) << soxi.err;
      const uint64_t on_disk = std::strtoull(soxi.out.c_str(), nullptr, 10);
      EXPECT_LE(on_disk, written + rate / 50);  // the block being written when killed, at most
      EXPECT_LE(written, on_disk + rate / 2) << "lost " << double(written - on_disk) / rate << " s";
      const auto decoded = testing::run_tool({"ffmpeg", "-v", "error", "-i", stem.string(), "-f", "null", "-"});
      EXPECT_EQ(decoded.exit_code, 0);
      EXPECT_EQ(decoded.err, "");
    }
  }
}

}  // namespace
}  // namespace hv::recording
