// Recorder control: names, folders, start and stop through the taps.
#include "desktop/recording/recorder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/byte_reader.h"
#include "desktop/recording/src/recorder_thread.h"
#include "desktop/recording/src/recording_names.h"
#include "desktop/recording/tests/failing_clock.h"
#include "desktop/recording/tests/media_tools.h"
#include "desktop/recording/tests/test_pictures.h"
#include "testing/fake_clock.h"
#include "testing/notifier.h"
#include "testing/temp_dir.h"

namespace hv::recording {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;

Clock::WallTime march_7_14_05() {
  // Day 20519 after the epoch is 7 March 2026. The 59 seconds show that the minute in a name is
  // cut, not rounded up.
  return Clock::WallTime{} + hours(24 * 20519) + hours(14) + minutes(5) + std::chrono::seconds(59);
}

TEST(RecordingBaseNameTest, Table) {
  // A stamp is used as it stands, without "UTC", only in the padded form with ASCII digits and a
  // dash in the time. Anything else falls back to the clock. In titles, unusable characters and
  // runs of spaces shrink to one space, and a title with nothing left becomes "Session". In the
  // long Latin title, five words with their spaces take 55 characters and "abcd." fills the 60,
  // then its dot goes. The row of two-byte letters shows that the limit counts characters, not
  // bytes.
  const struct {
    const char* title;
    const char* stamp;
    const char* want;
  } kCases[] = {
      {"Jam night", "", "2026-03-07 14-05 UTC Jam night"},
      {"!!!", "", "2026-03-07 14-05 UTC Session"},
      {"", "", "2026-03-07 14-05 UTC Session"},
      {"  My   jam?? ", "", "2026-03-07 14-05 UTC My jam"},
      {"Jam...", "", "2026-03-07 14-05 UTC Jam"},
      {"a/b\\c:d\t*e\x01", "", "2026-03-07 14-05 UTC a b c d e"},
      {"Репетиция №5 (дома)", "", "2026-03-07 14-05 UTC Репетиция 5 (дома)"},
      {"Jam", "2025-03-07 14-05", "2025-03-07 14-05 Jam"},
      {"Jam", "2025-3-7 14:05", "2026-03-07 14-05 UTC Jam"},
      {"Jam", "2025-03-07 14:05", "2026-03-07 14-05 UTC Jam"},
      {"Jam", "٢٠٢٥-03-07 14-05", "2026-03-07 14-05 UTC Jam"},
      // 70 characters: the first 60, then the trailing space and dots go.
      {"abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij abcd.. ghij abcdefghij", "",
       "2026-03-07 14-05 UTC abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij abcd"},
      {"ёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёё", "",
       "2026-03-07 14-05 UTC ёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёёё"},
  };
  for (const auto& c : kCases) EXPECT_EQ(recording_base_name(c.title, c.stamp, march_7_14_05()), c.want) << c.title;
}

TEST(RecordingFoldersTest, WhereEachComesFrom) {
  hv::testing::TempDir dir;
  fs::create_directories(dir.path() / "cfg");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a lookup reads it.
  std::ofstream(dir.path() / "cfg" / "user-dirs.dirs")
      << "# comment\nXDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_VIDEOS_DIR=\"/srv/clips\"\n";
  const std::string cfg = (dir.path() / "cfg").string();
  using Env = std::map<std::string, std::string>;
  // The rows go from the strongest source to the weakest: USERPROFILE, the user-dirs file, HOME,
  // then the temporary folder. "$HOME" inside the file is expanded from the same environment,
  // which turns "$HOME/Musik" into "/h/Musik".
  const struct {
    const char* name;
    Env env;
    fs::path music, videos;
  } kCases[] = {
      {"USERPROFILE wins", {{"USERPROFILE", "/u"}, {"HOME", "/h"}, {"XDG_CONFIG_HOME", cfg}},
       "/u/Music/Halvern Session", "/u/Videos/Halvern Session"},
      {"user-dirs file", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", cfg}},
       "/h/Musik/Halvern Session", "/srv/clips/Halvern Session"},
      {"home", {{"HOME", "/h"}}, "/h/Music/Halvern Session", "/h/Videos/Halvern Session"},
      {"nothing", {}, fs::temp_directory_path() / "Music/Halvern Session",
       fs::temp_directory_path() / "Videos/Halvern Session"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Lookups go to the row's map, so the variables of the machine running the test do not matter.
    // A missing key is nullopt, not an empty string.
    const EnvReader env = [&](const char* key) -> std::optional<std::string> {
      auto it = c.env.find(key);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // The flag picks the kind of folder: false for music, true for videos.
    EXPECT_EQ(product_folder(env, false), c.music);
    EXPECT_EQ(product_folder(env, true), c.videos);
  }
}

TEST(RecordingFoldersTest, RecordingFolderCheck) {
  hv::testing::TempDir dir;
  const fs::path music = dir.path() / "Music" / "Halvern Session";
  const fs::path videos = dir.path() / "Videos" / "Halvern Session";
  fs::create_directories(music / "one");
  fs::create_directories(videos);
  // This sibling's name begins with the allowed folder's name. A plain string prefix test would
  // let it in, so whole path components must be compared.
  fs::create_directories(dir.path() / "Music" / "Halvern Session 2");
  fs::create_symlink(music / "one", dir.path() / "link");
  // Paths count after links and ".." are resolved. A path that does not exist is outside, even
  // when its text lies below an allowed folder.
  const struct {
    fs::path path;
    bool inside;
  } kCases[] = {
      {music, true},
      {music / "one", true},
      {music / "one" / ".." / "one", true},
      {dir.path() / "link", true},  // a link counts where it leads
      {videos, true},
      {music / "..", false},
      {music / "missing", false},
      {dir.path() / "Music" / "Halvern Session 2", false},
      {"/", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_inside_folders(c.path, {music, videos}), c.inside) << c.path;
}

uint32_t wav_rate(const fs::path& file) {
  const Bytes b = testing::read_all(file);
  // The sample rate of a WAV header is the little-endian 32-bit field at byte 24.
  ByteReader r(ByteSpan(b).subspan(24));
  uint32_t rate = 0;
  EXPECT_TRUE(r.read_u32_le(rate));
  return rate;
}

// Both folders lie in a temporary directory and the clock stands still, so file names are known in
// advance. The recorder gets a pointer to `clock_`. Handles are locals of the test body, so they
// are gone before the fixture's clock is.
class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() { clock_.set_wall(march_7_14_05()); }
  RecorderPlaces places() { return {dir_.path() / "Music", dir_.path() / "Videos", &clock_}; }
  RecorderHandle start(RecorderOptions o) {
    auto h = recorder_start(o, places());
    EXPECT_TRUE(h) << h.error();
    return std::move(*h);
  }
  hv::testing::TempDir dir_;
  hv::testing::FakeClock clock_;
};

TEST_F(RecorderTest, SampleRatesOutsideTheRangeRecordAt48k) {
  // 8000 and 192000 are still in range. One step outside either end, or 0, gives 48000.
  for (const auto& [rate, want] : {std::pair<uint32_t, uint32_t>{0, 48000}, {8000, 8000}, {192000, 192000},
                                   {192001, 48000}, {7999, 48000}}) {
    auto h = start({.title = "Rates", .sample_rate = rate});
    const auto files = recorder_stop(h);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(wav_rate(files[0]), want) << rate;
    // Every round has the same title and minute, so the file is removed to free its name for the
    // next round.
    fs::remove(files[0]);
  }
}

TEST_F(RecorderTest, MixAloneListsOneFileAndTapsStopAtOnce) {
  auto h = start({.title = "Jam", .sample_rate = 48000});
  EXPECT_TRUE(recorder_is_active());
  EXPECT_TRUE(h.status().on);
  EXPECT_EQ(h.status().dir, (dir_.path() / "Music" / "2026-03-07 14-05 UTC Jam").string());
  // 960 interleaved stereo values and 480 mono ones are the same 10 ms at 48 kHz.
  const std::vector<float> stereo(960, 0.5f), voices(480, 0.25f);
  recorder_offer_playback(stereo, voices);
  recorder_offer_mic(voices);
  recorder_offer_picture(ByteSpan(), 1, 2, 2);  // picture off: nothing is sent
  const auto files = recorder_stop(h);
  EXPECT_FALSE(recorder_is_active());
  EXPECT_FALSE(h.status().on);
  EXPECT_EQ(files, std::vector<fs::path>{h.folder() / "2026-03-07 14-05 UTC Jam - mix.wav"});
  // 960 values of 3 bytes. The microphone block adds no length, as playback alone sets how long
  // the mix is.
  EXPECT_EQ(testing::read_all(files[0]).size(), WavWriter::kHeaderLen + 960 * 3);
  // The picture offered with pictures off does not count as dropped.
  EXPECT_EQ(h.status().dropped, 0u);
  recorder_offer_playback(stereo, voices);  // no recording: dropped without a trace
  // The first stop took the file list, so a second stop on the same handle gives an empty one.
  EXPECT_TRUE(recorder_stop(h).empty());
}

TEST_F(RecorderTest, SameMinuteSecondRecordingKeepsTheFirstWhole) {
  // With stems on, a recording makes four files: the mix and three separate tracks.
  auto first = start({.title = "Jam", .sample_rate = 48000, .stems = true});
  const std::vector<float> stereo(9600, 0.5f), voices(4800, 0.25f);
  recorder_offer_playback(stereo, voices);
  const auto first_files = recorder_stop(first);
  ASSERT_EQ(first_files.size(), 4u);
  std::vector<Bytes> before;
  // The bytes are kept so that any later change to the first recording's files shows up, not just
  // a change of size.
  for (const auto& f : first_files) before.push_back(testing::read_all(f));

  auto second = start({.title = "Jam", .sample_rate = 48000, .stems = true});
  // The folder is shared. Only the file names get the " (2)" that keeps the two recordings apart.
  EXPECT_EQ(second.folder(), first.folder());
  const auto second_files = recorder_stop(second);
  const std::string base = "2026-03-07 14-05 UTC Jam (2)";
  EXPECT_EQ(second_files.size(), 4u);
  // rfind from position 0 that returns 0 means that the name starts with `base`.
  for (const auto& f : second_files) EXPECT_EQ(f.filename().string().rfind(base, 0), 0u) << f;
  for (size_t i = 0; i < first_files.size(); ++i) EXPECT_EQ(testing::read_all(first_files[i]), before[i]);
}

TEST_F(RecorderTest, DiscardingTheHandleStopsAndANewStartReplacesTheLink) {
  {
    auto h = start({.title = "One", .sample_rate = 48000});
    EXPECT_TRUE(recorder_is_active());
  }
  EXPECT_FALSE(recorder_is_active());
  auto a = start({.title = "A", .sample_rate = 48000});
  auto b = start({.title = "B", .sample_rate = 48000});  // a's writer sees its queue close
  // Stopping the replaced recording still gives its own file and must not take down the link that
  // now belongs to `b`.
  EXPECT_EQ(recorder_stop(a).size(), 1u);
  EXPECT_TRUE(recorder_is_active());
  EXPECT_EQ(recorder_stop(b).size(), 1u);
  EXPECT_FALSE(recorder_is_active());
}

TEST_F(RecorderTest, PausedFlagReachesTheStatus) {
  auto h = start({.title = "P", .sample_rate = 48000});
  recorder_set_paused(true);
  const std::vector<float> stereo(960, 0.5f), voices(480, 0.25f);
  recorder_offer_playback(stereo, voices);
  recorder_stop(h);
  // The writer copies the flag into the status. Reading it after the stop needs no waiting, since
  // the writer has finished by then.
  EXPECT_TRUE(h.status().paused);
}

TEST_F(RecorderTest, TapsGiveUpAtOnceWhileTheSlotIsHeld) {
  auto h = start({.title = "Busy", .sample_rate = 48000});
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, release = false;
  std::thread holder([&] {
    // The slot is taken before `held` is set, so once the main thread sees `held`, the mutex is
    // surely locked. The wait below lets go of `mu` only and keeps the slot.
    MutexLock slot(recorder_slot_mutex_for_test());
    std::unique_lock<std::mutex> lock(mu);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return held; });
  }
  const std::vector<float> stereo(960, 0.5f), voices(480, 0.25f);
  // A recording is running, yet the answer is false: the call does not wait for the slot and
  // reports what it could not look up as inactive.
  EXPECT_FALSE(recorder_is_active());
  recorder_offer_playback(stereo, voices);
  recorder_offer_mic(voices);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  // After the join the slot is free again, so the next calls can reach the recording.
  holder.join();
  EXPECT_TRUE(recorder_is_active());
  const auto files = recorder_stop(h);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(testing::read_all(files[0]).size(), WavWriter::kHeaderLen);  // both were dropped
  // One for the playback block and one for the microphone block. Taps that give up are counted, so
  // the loss can be seen in the status.
  EXPECT_EQ(h.status().dropped, 2u);
}

TEST_F(RecorderTest, StopReturnsAfterTheWriterEndedAbnormally) {
  FailingClock clock;
  auto started = recorder_start({.title = "Broken", .sample_rate = 48000},
                                {dir_.path() / "Music", dir_.path() / "Videos", &clock});
  ASSERT_TRUE(started) << started.error();
  // Shared with the stopping thread, which may be detached and then outlive this function. The
  // same goes for `outcome`.
  auto handle = std::make_shared<RecorderHandle>(std::move(*started));
  clock.fail();
  // Waits until the writer has run into the failing clock, so the messages below meet a queue that
  // nobody empties.
  ASSERT_TRUE(clock.wait_failed());
  // The taps do not know the writer is gone: they fill its queue.
  const std::vector<float> samples(480, 0.25f);
  // One more than the queue holds, so it is full when the stop comes.
  for (size_t i = 0; i <= kRecQueueLen; ++i) recorder_send(RecMsg::mic(samples));

  struct Outcome {
    hv::testing::Notifier notifier;
    std::atomic<bool> done{false};
    std::vector<fs::path> files;
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread stopper([outcome, handle] {
    outcome->files = recorder_stop(*handle);
    // Set after `files` is stored, so whoever sees `done` also sees the finished list.
    outcome->done.store(true);
    outcome->notifier.notify();
  });
  if (!outcome->notifier.wait([&] { return outcome->done.load(); })) {
    stopper.detach();  // it waits for room in the queue for ever
    FAIL() << "recorder_stop did not return";
  }
  stopper.join();
  EXPECT_TRUE(outcome->files.empty());  // an abnormal end leaves no list
  EXPECT_FALSE(recorder_is_active());
}


// The key pictures a recording asks for, with a gate that holds the writer
// inside the first asks until opened, so that the taps fill its queue.
struct KeyAsks {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  // Open by default, so a callback returns at once unless a test closes the gate first.
  bool open = true;

  std::function<void()> callback() {
    // Captures `this`, so the object must outlive the recording that holds the callback. As a
    // fixture member it does.
    return [this] {
      std::unique_lock lock(mu);
      // Counted before the wait, so wait_for can see an ask while the writer is still held inside
      // it.
      ++count;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
    };
  }
  // False when the asks do not come within the bound, so a failure ends the test instead of
  // hanging it.
  bool wait_for(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, hv::testing::kWaitBound, [&] { return count >= n; });
  }
  int asked() {
    std::lock_guard lock(mu);
    return count;
  }
  void set_open(bool o) {
    {
      std::lock_guard lock(mu);
      open = o;
    }
    cv.notify_all();
  }
};

// The flags ffprobe lists for pictures `from` to `to` of a cycle with a key
// picture every ten.
std::string key_flags(size_t from, size_t to) {
  // `to` is not included, and positions count from the start of the cycle: 8 to 12 gives "__K_".
  std::string out;
  for (size_t j = from; j < to; ++j) out += j % 10 == 0 ? 'K' : '_';
  return out;
}

class RecorderKeyPictureTest : public RecorderTest {
 protected:
  // Encoded once for the whole suite. The ten pictures hold one key picture, at index 0, which is
  // the pattern key_flags expects.
  static void SetUpTestSuite() { pictures_ = new auto(testing::encode_test_pictures(64, 48, 40, 10)); }
  static void TearDownTestSuite() { delete pictures_; }

  // Picture `j` of the cycle, offered 40 ms after the one before.
  void offer(size_t j, bool later = true) {
    // `later` set to false offers a picture again without moving time, so that no timed ask can
    // fall due.
    if (later) clock_.advance(std::chrono::milliseconds(40));
    const auto& p = (*pictures_)[j % pictures_->size()];
    recorder_offer_picture(p.access_unit, p.keyframe ? 1 : 0, 64, 48);
  }
  void expect_whole_movie(const fs::path& movie, const std::string& flags) {
    const auto probe = testing::probe_movie(movie);
    EXPECT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.video_key_flags, flags);
    std::string errors;
    // The flags alone do not prove that the pictures fit together. Decoding does, as a picture
    // needs the ones it refers to.
    EXPECT_TRUE(testing::ffmpeg_decodes(movie, &errors)) << errors;
  }

  static std::vector<testing::TestPicture>* pictures_;
  KeyAsks asks_;
};
std::vector<testing::TestPicture>* RecorderKeyPictureTest::pictures_ = nullptr;

// Pictures dropped at a full queue: the next one tells the writer, which
// writes nothing until a key picture, asks for one at once and again each
// second it still waits.
TEST_F(RecorderKeyPictureTest, PicturesLostAtAFullQueueWaitForAKeyPictureAskedFor) {
  // Closed before the start, so that the very first ask already holds the writer.
  asks_.set_open(false);
  auto h = start({.title = "Lost", .sample_rate = 48000, .picture = true, .ask_key_picture = asks_.callback()});
  offer(1);  // the movie waits from its start
  ASSERT_TRUE(asks_.wait_for(1));
  // The writer is held in its ask: the queue takes 512 pictures, the rest are lost.
  const size_t lost_from = kRecQueueLen, resume = kRecQueueLen + 93;
  // The writer has taken picture 1 out and is held, so the whole queue is free. Pictures 0 to 511
  // go in, and the 93 from 512 to 604 are lost.
  for (size_t j = 0; j < resume; ++j) offer(j);
  asks_.set_open(true);
  // Once the queue has room, the next picture tells the writer of the loss.
  const auto bound = std::chrono::steady_clock::now() + hv::testing::kWaitBound;
  while (asks_.asked() < 2 && std::chrono::steady_clock::now() < bound) {
    // Offers made while the queue is still full are lost too, so the same picture is repeated
    // until one gets through. The clock stays still, which keeps the one-second repeat from adding
    // an ask.
    offer(resume, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(asks_.asked(), 2);
  offer(resume + 1);
  offer(resume + 2);
  clock_.advance(std::chrono::seconds(1));
  offer(resume + 3);  // still waiting a second later: asked again
  ASSERT_TRUE(asks_.wait_for(3));
  // Picture 609 is never offered. This does no harm, since nothing is written before the key
  // picture anyway.
  const size_t key = resume + 5;  // 610
  ASSERT_EQ(key % 10, 0u);
  for (size_t j = key; j < key + 10; ++j) offer(j);
  const auto files = recorder_stop(h);
  EXPECT_EQ(asks_.asked(), 3);  // the key picture ended the wait
  // At least 93: the repeated offers above may have added to the count.
  EXPECT_GE(h.status().dropped, resume - lost_from);
  ASSERT_EQ(files.size(), 1u);
  // Pictures 0 to 511, then 610 to 619. The ones that arrived while waiting are not in the movie.
  expect_whole_movie(files[0], key_flags(0, lost_from) + key_flags(key, key + 10));
}

// Only a resume of a recording that takes screen pictures needs a key picture.
TEST_F(RecorderTest, SetPausedTellsOfAResumeThatNeedsAKeyPicture) {
  for (const bool picture : {true, false}) {
    SCOPED_TRACE(picture);
    auto h = start({.title = "Resume", .sample_rate = 48000, .picture = picture});
    EXPECT_FALSE(recorder_set_paused(false));  // not paused
    EXPECT_FALSE(recorder_set_paused(true));
    EXPECT_FALSE(recorder_set_paused(true));
    // True only on the change from paused to running, and only with pictures on. Repeating a state
    // gives false.
    EXPECT_EQ(recorder_set_paused(false), picture);
    EXPECT_FALSE(recorder_set_paused(false));
    recorder_stop(h);
  }
  EXPECT_FALSE(recorder_set_paused(false));  // no recording
}

}  // namespace
}  // namespace hv::recording
