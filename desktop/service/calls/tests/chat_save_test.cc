/*
 * Checks saving a chat file to the Downloads folder, from the first refusals to the finished file.
 * chat_save_download answers at once with started, busy, a clash or an error; after "started" the
 * work goes on in the background and reports through "chat-dl" events. The fixture collects these
 * under a lock, and save() waits for the one that ends the download. Waits between retries run on
 * a fake clock, so they take no real time yet can be measured. Later tests cover the file names
 * and the search for the folder.
 */
#include "desktop/service/calls/chat_save.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/xattr.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>

#include "desktop/service/calls/chat_calls.h"
#include "base/env.h"
#include "desktop/service/calls/chat_hash.h"
#include "testing/service_fixture/service_fixture.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/notifier.h"
#include "testing/temp_dir.h"

namespace hv::service {
namespace {

using nlohmann::json;
using hv::testing::HttpExchange;
using hv::testing::ScriptedReply;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kChatSaveSid(22, 's');

// The shifted term adds one for every 2048 bytes, so neighbouring blocks differ and the data
// doesn't simply repeat every 256 bytes.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + (i >> 11));
  return s;
}

// A file that is missing reads as an empty string, so tests that expect no file look at folder()
// instead.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Points a ChatContext at a temporary home, a fake clock and an event recorder. Downloads run
// beside the test, so what their callbacks share with it has to be locked or read once they are
// idle.
class ChatSaveTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    downloads_ = home_.path() / "Downloads";
    fs::create_directory(downloads_);
    ctx_.client = client_;
    ctx_.device_token = [this]() -> Result<std::string, std::string> {
      if (!signed_in_) return Unexpected(std::string("signed_out"));
      return token_;
    };
    ctx_.downloads_folder = [this] { return std::optional(downloads_); };
    ctx_.clock = &clock_;
    // Stands in for sleeping: it moves the fake clock and returns at once. The hook runs before
    // the time is added, so it sees paused_ as it was when this wait began.
    ctx_.pause = [this](std::chrono::milliseconds d) {
      if (on_pause_) on_pause_();
      paused_ += d;
      clock_.advance(d);
    };
    ctx_.emit = [this](const std::string& name, const json& payload) {
      EXPECT_EQ(name, "chat-dl");
      {
        // The lock is let go before notify(), because the waiting test takes the same lock in
        // last_event() to look for the event.
        std::lock_guard lock(mu_);
        events_.push_back(payload);
      }
      notifier_.notify();
    };
  }
  void TearDown() override {
    // A running download still uses the context and the service, so it has to finish before the
    // base class takes things down.
    ctx_.downloads.wait_idle();
    ServiceTest::TearDown();
  }

  // Saves and waits for the download's last event.
  json save(const std::string& fid, const std::string& name, uint64_t size, std::optional<std::string> mode = {}) {
    auto r = chat_save_download(ctx_, fid, name, size, mode);
    EXPECT_TRUE(r && *r == (json{{"started", true}})) << (r ? r->dump() : r.error());
    EXPECT_TRUE(notifier_.wait([&] { return last_event(fid).has_value(); }));
    // The closing event doesn't prove that the download has left the list of running ones. Waiting
    // for that keeps the next save from being answered "busy".
    ctx_.downloads.wait_idle();
    return last_event(fid).value_or(json());
  }
  // Skips progress and retry events and returns the first closing one for this id. A second
  // download under the same id would therefore get the old result, which is why tests that call
  // save() again use a new id.
  std::optional<json> last_event(const std::string& fid) {
    std::lock_guard lock(mu_);
    for (const json& e : events_)
      if (e["fid"] == fid && (e.contains("done") || e.contains("error"))) return e;
    return std::nullopt;
  }
  // Collects the events that have this key, for every file, in the order they came.
  std::vector<json> events(const char* key) {
    std::lock_guard lock(mu_);
    std::vector<json> out;
    for (const json& e : events_)
      if (e.contains(key)) out.push_back(e);
    return out;
  }
  // Lists every name in the folder, so a partial file left behind shows up. Sorted, since
  // directory order is not fixed.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(downloads_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  hv::testing::TempDir home_;
  fs::path downloads_;
  hv::testing::FakeClock clock_;
  // The sum of the waits so far, which tells how long a download would really have paused.
  std::chrono::milliseconds paused_{0};
  std::function<void()> on_pause_;
  bool signed_in_ = true;
  ChatContext ctx_;
  // Guards events_, which emit fills while the test may be reading it.
  std::mutex mu_;
  std::vector<json> events_;
  hv::testing::Notifier notifier_;
};

TEST_F(ChatSaveTest, UploadedFileComesBackWhole) {
  const std::string bytes = pattern(20 * 1000 * 1000);
  ChatHashState hash;
  // Slices of 3000000 bytes, with 2000000 left for the last. They need not match the upload's
  // chunks, since the digest doesn't depend on the cuts.
  for (size_t at = 0; at < bytes.size(); at += 3000000)
    chat_hash_update(hash, ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                                    std::min<size_t>(3000000, bytes.size() - at)));
  const std::string sha = chat_hash_finish(hash);
  auto slot = chat_upload_begin(*client_, token_, kChatSaveSid, "take.wav", bytes.size(), sha);
  ASSERT_TRUE(slot);
  EXPECT_EQ(json::parse(service_->requests().back().body)["sha256"], sha);
  const auto span = [&](uint64_t at) {
    return ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                    std::min<uint64_t>(slot->chunk_size, bytes.size() - at));
  };
  uint64_t offset = 0;
  bool resumed = false;
  while (offset < bytes.size()) {
    // Once, the chunk goes out again from 0 and the service says where to go on.
    const uint64_t at = offset > 0 && !resumed ? 0 : offset;
    auto r = chat_chunk_put(*client_, token_, slot->file.id, at, span(at));
    if (!r) {
      // The refusal must name exactly the offset reached so far. Nothing was added, so offset
      // stays as it is and the loop sends the right chunk next.
      ASSERT_EQ(r.error(), ChatChunkError(ChatWrongOffset{offset}));
      resumed = true;
      continue;
    }
    // Follows the service's own count instead of adding up what was sent.
    offset = r->file.received;
  }
  EXPECT_TRUE(resumed);

  const json done = save(slot->file.id, "take.wav", bytes.size());
  EXPECT_EQ(done, (json{{"fid", slot->file.id}, {"done", true}, {"path", (downloads_ / "take.wav").string()},
                        {"name", "take.wav"}}));
  EXPECT_EQ(read_file(downloads_ / "take.wav"), bytes);
  EXPECT_EQ(folder(), std::vector<std::string>{"take.wav"});
  // The list of downloads remembers the path it saved to.
  EXPECT_TRUE(ctx_.downloads.was_saved(downloads_ / "take.wav"));
  // With a still clock, the first progress event and the final one.
  const auto progress = events("got");
  // Retry events carry "got" as well, but this download has none, so these two are progress.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress.back()["got"], bytes.size());
}

TEST_F(ChatSaveTest, RetriesAfterDropsThenGivesUp) {
  const std::string bytes = pattern(1000000);
  service_->chat_file_seed("f1", bytes);
  std::vector<std::pair<std::string, Clock::Duration>> asked;  // Range header and time of each attempt
  const auto start = clock_.now();
  service_->on("GET", "/session/api/files/", [&](const HttpExchange& ex) {
    asked.push_back({ex.has_header("range") ? ex.headers.at("range") : "", clock_.now() - start});
    ScriptedReply r = service_->chat_file_reply(ex);
    // The first attempt loses its connection halfway, after 500000 bytes. The later ones lose it
    // before a single byte, so the position never moves on.
    r.drop_after = asked.size() == 1 ? bytes.size() / 2 : 0;
    return r;
  });
  const json failed = save("f1", "take.wav", bytes.size());
  const std::string half = "bytes=" + std::to_string(bytes.size() / 2) + "-";
  ASSERT_EQ(asked.size(), 4u);
  // The waits double from 1 to 2 to 4 seconds, which puts the attempts at 0, 1, 3 and 7 seconds.
  // After the first, each asks for the missing half.
  EXPECT_EQ(asked[0], (std::pair<std::string, Clock::Duration>{"", 0s}));
  EXPECT_EQ(asked[1], (std::pair<std::string, Clock::Duration>{half, 1s}));
  EXPECT_EQ(asked[2], (std::pair<std::string, Clock::Duration>{half, 3s}));
  EXPECT_EQ(asked[3], (std::pair<std::string, Clock::Duration>{half, 7s}));
  const auto retries = events("retry");
  // One event for each wait, numbered 1 to 3. The fourth failure ends the download with an error
  // instead.
  ASSERT_EQ(retries.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(retries[i], (json{{"fid", "f1"}, {"got", bytes.size() / 2}, {"size", bytes.size()}, {"retry", i + 1},
                                {"of", 3}}));
  EXPECT_EQ(failed, (json{{"fid", "f1"}, {"error", "hv.test couldn't hand the file over right now. Try again in a minute."},
                          {"code", "retry"}}));
  // Giving up also removes the partial file, even though half of it was good.
  EXPECT_TRUE(folder().empty());
}

TEST_F(ChatSaveTest, ResumesAndRestarts) {
  const std::string bytes = pattern(1000000);
  service_->chat_file_seed("f1", bytes);
  int attempt = 0;
  // The first attempt breaks off at 300000 bytes. The second asks to resume but is sent the whole
  // file, so what is held can't be continued, and the third begins again from the start.
  service_->on("GET", "/session/api/files/", [&](const HttpExchange& ex) {
    ++attempt;
    ScriptedReply r = service_->chat_file_reply(ex);
    if (attempt == 1) r.drop_after = 300000;
    if (attempt == 2) r = ScriptedReply{200, bytes, "application/octet-stream"};  // the Range is ignored
    return r;
  });
  const json done = save("f1", "take.wav", bytes.size());
  EXPECT_EQ(done["done"], true);
  EXPECT_EQ(attempt, 3);
  EXPECT_EQ(events("retry").size(), 1u);  // the restart itself waits for nothing and says nothing
  EXPECT_EQ(paused_, 1s);
  // Had the 300000 bytes from the first attempt been kept in front of the new data, the contents
  // would differ here.
  EXPECT_EQ(read_file(downloads_ / "take.wav"), bytes);
}

TEST_F(ChatSaveTest, CancelDuringAWaitEndsWithinAPoll) {
  service_->chat_file_seed("f1", pattern(1000));
  service_->reply("GET", "/session/api/files/", {503, "{}"});
  // Stays at -1 if the hook never hits its moment, and the difference checked below would then be
  // far over 100 ms.
  std::chrono::milliseconds cancelled_at{-1};
  on_pause_ = [&] {
    // The first wait ends at 1000 ms and the second would last until 3000. Landing exactly on 2500
    // relies on a wait being made of short pauses.
    if (paused_ == 2500ms) {  // inside the second wait
      ctx_.downloads.cancel("f1");
      cancelled_at = paused_;
    }
  };
  const json failed = save("f1", "take.wav", 1000);
  EXPECT_EQ(failed, (json{{"fid", "f1"}, {"error", "cancelled"}, {"code", "cancelled"}}));
  // The pause that was starting when the cancel came still counts, so up to one step may pass
  // before the download ends.
  EXPECT_LE(paused_ - cancelled_at, 100ms);
  EXPECT_TRUE(folder().empty());
}

TEST_F(ChatSaveTest, NameClashes) {
  service_->chat_file_seed("f1", "new bytes");
  write_file(downloads_ / "take.wav", "old");
  write_file(downloads_ / "setup.exe", "mine");
  // No mode means the same as "ask": report the clash and start nothing.
  EXPECT_EQ(*chat_save_download(ctx_, "f1", "take.wav", 9, std::nullopt), (json{{"clash", "take.wav"}}));
  EXPECT_EQ(*chat_save_download(ctx_, "f1", "take.wav", 9, "ask"), (json{{"clash", "take.wav"}}));
  // An existing name is reported before the kind of file is judged. The refusal comes once the
  // user picks "keep", or at once when the name is free, as with tool.exe.
  EXPECT_EQ(*chat_save_download(ctx_, "f1", "setup.exe", 9, std::nullopt), (json{{"clash", "setup.exe"}}));
  EXPECT_EQ(chat_save_download(ctx_, "f1", "setup.exe", 9, "keep").error(),
            "This kind of file can't be saved here. Programs, installers and scripts are blocked.");
  EXPECT_EQ(chat_save_download(ctx_, "f1", "tool.exe", 9, std::nullopt).error(),
            "This kind of file can't be saved here. Programs, installers and scripts are blocked.");

  // With number 2 taken as well, "keep" has to move on to 3 and leave both files as they are.
  write_file(downloads_ / "take (2).wav", "also mine");
  EXPECT_EQ(save("f1", "take.wav", 9, "keep")["name"], "take (3).wav");
  EXPECT_EQ(read_file(downloads_ / "take (3).wav"), "new bytes");
  EXPECT_EQ(read_file(downloads_ / "take (2).wav"), "also mine");

  service_->chat_file_seed("f2", "replaced!");
  EXPECT_EQ(save("f2", "take.wav", 9, "replace")["name"], "take.wav");
  EXPECT_EQ(read_file(downloads_ / "take.wav"), "replaced!");

  // No partial files remain, and the replaced file didn't gain a second name.
  EXPECT_EQ(folder(), (std::vector<std::string>{"setup.exe", "take (2).wav", "take (3).wav", "take.wav"}));
}

TEST_F(ChatSaveTest, KeepGivesUpAfterNineHundredNinetyNine) {
  write_file(downloads_ / "notes", "x");
  // Together with the plain name this fills every number up to 999, the last one that is tried.
  for (int n = 2; n <= 999; ++n) write_file(downloads_ / numbered_name("notes", n), "x");
  EXPECT_EQ(chat_save_download(ctx_, "f1", "notes", 9, "keep").error(), "Too many files with that name in Downloads.");
  EXPECT_EQ(numbered_name("take.wav", 2), "take (2).wav");
  // A dot at the very front doesn't begin an extension, so the number goes at the end. Otherwise
  // it goes before the last dot, which keeps ".flac" working as the file's type.
  EXPECT_EQ(numbered_name(".wav", 2), ".wav (2)");
  EXPECT_EQ(numbered_name("a.b.flac", 12), "a.b (12).flac");
}

TEST_F(ChatSaveTest, RefusalsBeforeAnythingStarts) {
  // A size of zero, a size one byte over the limit and a malformed id share one answer.
  for (const auto& [fid, size] : {std::pair<std::string, uint64_t>{"f1", 0}, {"f1", kChatFileMaxSize + 1}, {"f.1", 5}}) {
    SCOPED_TRACE(fid + " " + std::to_string(size));
    EXPECT_EQ(chat_save_download(ctx_, fid, "take.wav", size, std::nullopt).error(), "bad file");
  }
  // Without a folder there is nowhere to save to, and the call says so before asking the service.
  ctx_.downloads_folder = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(chat_save_download(ctx_, "f1", "take.wav", 5, std::nullopt).error(), "No Downloads folder found.");
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(ChatSaveTest, BusyAndSignedOut) {
  signed_in_ = false;
  EXPECT_EQ(chat_save_download(ctx_, "f1", "take.wav", 5, std::nullopt).error(), "signed_out");
  signed_in_ = true;
  const std::string bytes = pattern(4 * 262144);
  service_->chat_file_seed("f1", bytes);
  service_->on("GET", "/session/api/files/", [&](const HttpExchange& ex) {
    ScriptedReply r = service_->chat_file_reply(ex);
    // Spreads the body over time, so the first download is still running when the same file is
    // asked for again.
    r.piece_delay = 50ms;
    return r;
  });
  ASSERT_EQ(*chat_save_download(ctx_, "f1", "take.wav", bytes.size(), std::nullopt), (json{{"started", true}}));
  // Busy is answered before the name is looked at: the same call gives a clash below, once the
  // download is over.
  EXPECT_EQ(*chat_save_download(ctx_, "f1", "take.wav", bytes.size(), std::nullopt), (json{{"busy", true}}));
  ASSERT_TRUE(notifier_.wait([&] { return last_event("f1").has_value(); }));
  ctx_.downloads.wait_idle();
  EXPECT_EQ(*chat_save_download(ctx_, "f1", "take.wav", bytes.size(), std::nullopt), (json{{"clash", "take.wav"}}));
}

TEST_F(ChatSaveTest, LeavesOtherFilesAlone) {
  const fs::path victim = home_.path() / "victim.txt";
  write_file(victim, "precious");
  // Writing to this name would follow the link and overwrite the victim, so the download has to
  // find another name for its partial file.
  fs::create_symlink(victim, downloads_ / "take.wav.part");
  write_file(downloads_ / "beat.wav.part", "my own take");
  service_->chat_file_seed("f1", "twelve bytes");
  service_->chat_file_seed("f2", "twelve bytes");
  EXPECT_EQ(save("f1", "take.wav", 12)["name"], "take.wav");
  EXPECT_EQ(save("f2", "beat.wav", 12)["name"], "beat.wav");
  EXPECT_EQ(read_file(victim), "precious");
  // Still a link, so the save neither replaced nor removed it.
  EXPECT_TRUE(fs::is_symlink(downloads_ / "take.wav.part"));
  EXPECT_EQ(read_file(downloads_ / "beat.wav.part"), "my own take");
  EXPECT_EQ(read_file(downloads_ / "take.wav"), "twelve bytes");

  // A failed download removes only its own partial file.
  service_->reply("GET", "/session/api/files/", {404, R"({"error":"gone"})"});
  EXPECT_EQ(save("f3", "mix.wav", 12)["code"], "gone");
  // No trace of mix.wav or its partial file, while both ".part" files that were there before
  // remain.
  EXPECT_EQ(folder(), (std::vector<std::string>{"beat.wav", "beat.wav.part", "take.wav", "take.wav.part"}));
}

// The refusals a page acts on name their kind beside the text; the others name none.
TEST_F(ChatSaveTest, RefusalsThePageActsOnCarryTheirKind) {
  // A refused sign-in has only the general code "failed", so its kind is what tells the page. The
  // last two have codes of their own and no kind.
  const struct {
    const char* fid;
    uint16_t status;
    const char* reply;
    const char* code;
    const char* kind;  // null: no kind
  } kCases[] = {
      {"k1", 401, "{}", "failed", "signed_out"},
      {"k2", 410, R"({"error":"ended"})", "ended", "session_ended"},
      {"k3", 404, R"({"error":"gone"})", "gone", nullptr},
      {"k4", 403, R"({"error":"not_member"})", "not_member", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fid);
    service_->reply("GET", "/session/api/files/", {c.status, c.reply});
    // Each case has its own id, because last_event() would otherwise find the result of the case
    // before.
    const json failed = save(c.fid, std::string(c.fid) + ".wav", 12);
    EXPECT_EQ(failed.value("code", ""), c.code) << failed.dump();
    if (c.kind) {
      EXPECT_EQ(failed.value("kind", ""), c.kind);
    } else {
      EXPECT_FALSE(failed.contains("kind")) << failed.dump();
    }
  }
}

TEST_F(ChatSaveTest, MarksTheOrigin) {
  auto capture = std::make_shared<hv::testing::LogCapture>();
  // Set before the save, since the warning looked for below is logged while the download runs.
  log_set_sink(capture);
  service_->chat_file_seed("f1", "abc");
  EXPECT_EQ(save("f1", "take.wav", 3)["done"], true);
  log_set_sink(nullptr);
  char value[256];
  // The attribute comes back without a closing zero, so its length has to be taken from the return
  // value.
  const ssize_t n = ::getxattr((downloads_ / "take.wav").c_str(), "user.xdg.origin.url", value, sizeof value);
  if (n >= 0) {
    EXPECT_EQ(std::string(value, static_cast<size_t>(n)), "https://hv.test/session/api/files/f1");
  } else {
    ASSERT_EQ(errno, ENOTSUP);  // the file system has no user attributes: the save still went through
    EXPECT_TRUE(capture->contains("HalvernSession::chat", "chat download: could not mark the file as downloaded: " +
                                                                std::string(std::strerror(ENOTSUP))));
  }
}

// A limit on file size stands in for a full disk: writes past 65536 bytes fail with EFBIG, and the
// download of 1048576 bytes must run into that.
TEST_F(ChatSaveTest, FullDiskFailsTheDownload) {
  service_->chat_file_seed("f1", pattern(1 << 20));
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over the limit also raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns an error instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Lowers the soft limit alone, so the process may raise it again. It holds for the whole
  // process, which is why it is put back before the checks.
  small.rlim_cur = 65536;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const json failed = save("f1", "take.wav", 1 << 20);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failed, (json{{"fid", "f1"}, {"error", "Could not save the file: " + std::string(std::strerror(EFBIG))},
                          {"code", "failed"}}));
  // The bytes that did fit are not left behind.
  EXPECT_TRUE(folder().empty());
}

TEST(SavedNameTest, FitsTheFileSystem) {
  const std::string cyrillic = "\xd0\x96";
  // Names are cut to 241 bytes with the extension kept: 237 letters and ".wav", or 118 two-byte
  // letters and the five bytes of ".flac". The cut falls between letters, never inside one.
  const struct { std::string in; std::string want; } kCases[] = {
      {"take.wav", "take.wav"},
      {std::string(241, 'a'), std::string(241, 'a')},
      {std::string(250, 'a') + ".wav", std::string(237, 'a') + ".wav"},
      {[&] { std::string s; for (int i = 0; i < 130; ++i) s += cyrillic; return s + ".flac"; }(),
       [&] { std::string s; for (int i = 0; i < 118; ++i) s += cyrillic; return s + ".flac"; }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in.size());
    EXPECT_EQ(saved_name_fit(c.in), c.want);
    // 241 bytes, 6 for " (999)" and 8 for ".99.part" make exactly 255, the usual limit for one
    // file name.
    EXPECT_LE(numbered_name(saved_name_fit(c.in), 999).size() + std::strlen(".99.part"), 255u);
  }
}

// HOME and XDG_CONFIG_HOME pointed at a temporary home for one test.
class DownloadsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "cfg").c_str(), 1);
  }
  // A variable that was not set before is removed again, since setting it to an empty text would
  // not be the same state.
  void TearDown() override {
    saved_home ? ::setenv("HOME", saved_home->c_str(), 1) : ::unsetenv("HOME");
    saved_config ? ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  }
  hv::testing::TempDir home;
  // Read when the fixture is built, before SetUp() overwrites the variables.
  const std::optional<std::string> saved_home = env_get("HOME");
  const std::optional<std::string> saved_config = env_get("XDG_CONFIG_HOME");
};

TEST_F(DownloadsFolderTest, MakesDownloadsWhenNoneIsThere) {
  EXPECT_EQ(downloads_folder(), home.path() / "Downloads");
  EXPECT_TRUE(fs::is_directory(home.path() / "Downloads"));
  // A user-dirs folder that is gone falls back to ~/Downloads, made again.
  fs::remove_all(home.path() / "Downloads");
  fs::create_directories(home.path() / "cfg");
  // Names a folder that doesn't exist. It is passed over and not created; just the fallback is.
  write_file(home.path() / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n");
  EXPECT_EQ(downloads_folder(), home.path() / "Downloads");
  EXPECT_FALSE(fs::exists(home.path() / "Gone"));
  // A file where the folder would be: nothing to save into, and the file stays.
  fs::remove_all(home.path() / "Downloads");
  write_file(home.path() / "Downloads", "notes");
  // A plain file can't serve as the folder, so the result is empty and the caller has to cope with
  // having none.
  EXPECT_FALSE(downloads_folder());
  EXPECT_TRUE(fs::is_regular_file(home.path() / "Downloads"));
}

TEST_F(DownloadsFolderTest, FollowsUserDirs) {
  fs::create_directories(home.path() / "Downloads");
  // With no user-dirs file there is nothing to follow, and ~/Downloads is used.
  EXPECT_EQ(downloads_folder(), home.path() / "Downloads");
  fs::create_directories(home.path() / "cfg");
  fs::create_directories(home.path() / "Hämta");
  // The comment line is skipped, $HOME is filled in and the name may hold letters outside ASCII.
  write_file(home.path() / "cfg" / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Hämta\"\n");
  EXPECT_EQ(downloads_folder(), home.path() / "Hämta");
  // A file past 64 KiB is no user-dirs file and is not read.
  write_file(home.path() / "cfg" / "user-dirs.dirs",
             "#" + std::string(70000, 'x') + "\nXDG_DOWNLOAD_DIR=\"$HOME/Hämta\"\n");
  // The setting in it would be valid, but at over 70000 bytes the file is past the limit, so the
  // fallback applies.
  EXPECT_EQ(downloads_folder(), home.path() / "Downloads");
  // The short file counts again at once, so the setting is looked up on each call and not
  // remembered.
  write_file(home.path() / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Hämta\"\n");
  EXPECT_EQ(downloads_folder(), home.path() / "Hämta");
  fs::remove_all(home.path() / "Hämta");
  EXPECT_EQ(downloads_folder(), home.path() / "Downloads");
}

}  // namespace
}  // namespace hv::service
