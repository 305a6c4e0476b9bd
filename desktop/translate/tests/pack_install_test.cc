/*
 * Installs signed packs from a service double and checks the folders, the recorded pack, the
 * version floor and the progress reports. An install reads the manifest and its signature,
 * downloads the files into a staging folder, then moves the old pack aside and the staging folder
 * into its place. The floor rises only when that succeeds. The later fixture adds a live session,
 * to show that translation stops for the swap and starts again whether the swap worked or not.
 */
#include "desktop/translate/src/pack_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "desktop/translate/pack_store.h"
#include "desktop/translate/tests/translate_fixture.h"
#include "desktop/translate/translate_start.h"

namespace hv::translate {
namespace {

namespace fs = std::filesystem;

// A sorted map, so the manifest lists the 17-byte mt file before the vad file. The vad file is
// larger than 256 KiB, which makes a progress report in mid-file possible.
const std::map<std::string, std::string> kFiles = {
    {"vad/silero_vad.onnx", std::string(300000, 'v')},
    {"mt/en-ru.onnx", "translation model"},
};

// A missing file reads as an empty string, so a comparison with expected content fails instead of
// throwing.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PackInstallTest : public ::testing::Test {
 protected:
  // The host must trust the key the service signs with before the first install.
  PackInstallTest() { host.pack_key_line = pack_service.key.public_line(); }
  // Runs before the members are destroyed, while host and app both still exist.
  ~PackInstallTest() override { host.release_pauses(); }

  Status<std::string> install(const std::atomic<bool>& cancel) {
    // Reports pile up in `progress` over all installs of one test.
    return install_language_pack(app, host.pack_key(), cancel, [&](const TrPackProgress& p) {
      progress.push_back(p);
    });
  }
  Status<std::string> install() { return install(no_cancel); }

  // The order matters: the host is built from the service's client, and the app from the host.
  trtest::PackService pack_service;
  trtest::LiveHost host{pack_service.client};
  trtest::TranslatorLog translators;
  TranslateApp app{host};
  std::atomic<bool> no_cancel{false};
  std::vector<TrPackProgress> progress;
};

TEST_F(PackInstallTest, InstallsOnlyAboveTheFloorAndRaisesIt) {
  // Installing needs a version above the floor, so with a floor of 3 version 3 is refused and 4 is
  // accepted.
  pack_floor_set(app, 3);
  pack_service.publish(3, kFiles);
  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This language pack is already installed.");
  EXPECT_FALSE(fs::exists(packs_dir(app)));

  const std::string manifest = pack_service.publish(4, kFiles);
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  for (const auto& [path, bytes] : kFiles) EXPECT_EQ(read_text(packs_dir(app) / path), bytes) << path;
  // The manifest is stored byte for byte, as the signature covers exactly those bytes.
  EXPECT_EQ(read_text(packs_dir(app) / "pack.json"), manifest);
  EXPECT_EQ(read_text(pack_floors_path(app)), R"({"translate-en-ru":4})");
  // Neither helper folder outlives a successful swap.
  EXPECT_FALSE(fs::exists(pack_staging_dir(app)));
  EXPECT_FALSE(fs::exists(pack_backup_dir(app)));
  const InstalledPack recorded = app.pack.get();
  EXPECT_TRUE(recorded.checked);
  ASSERT_TRUE(recorded.manifest);
  EXPECT_EQ(recorded.manifest->version, 4u);
  // The installed folder passes the check a fresh run makes.
  app.pack.set({});
  ASSERT_TRUE(pack_version_check(app));

  // Progress at the start of each file, counted over the whole pack: the
  // 17-byte file comes first, the second file's counts start past it.
  const uint64_t total = 300000 + 17;
  ASSERT_FALSE(progress.empty());
  uint64_t before = 0;
  bool first_done = false;
  for (const auto& p : progress) {
    // Only fetching reports reach this callback; the done and error events are sent by the thread
    // function.
    const auto f = std::get<TrPackFetching>(p);
    EXPECT_EQ(f.total, total);
    EXPECT_GE(f.fetched, before);
    // The limit is 262161, not 300017: the last 37856 bytes of the vad file bring no report of
    // their own.
    EXPECT_LE(f.fetched, 17 + 262144u);  // none past the first 256 KiB of a file
    first_done |= f.fetched == 17;
    before = f.fetched;
  }
  EXPECT_TRUE(first_done);
  // Unlike the reports, this counter does reach the full size.
  EXPECT_EQ(app.downloaded_bytes.load(), total);

  // The same version again is a rollback.
  EXPECT_EQ(install().error(), "This language pack is already installed.");
}

TEST_F(PackInstallTest, FailuresLeaveTheInstalledPackAlone) {
  pack_service.publish(1, kFiles);
  ASSERT_TRUE(install());
  const std::string installed = read_text(packs_dir(app) / "pack.json");
  const std::string base = pack_service.base;

  // Each fault overrides one reply of a freshly published version 2. `want` is compared as a
  // prefix, so a message may go on with details.
  const struct {
    const char* name;
    std::function<void(trtest::PackService&)> fault;
    std::string want;
    bool clears_staging = false;
  } cases[] = {
      {"no manifest", [&](auto& s) { s.service.reply("GET", base + "pack.json", {404, "{}"}); },
       "Could not load the pack list: hv.test answered 404"},
      {"manifest too large",
       [&](auto& s) { s.service.reply("GET", base + "pack.json", {200, std::string(1048577, ' ')}); },
       "Could not load the pack list: network: reply larger than 1048576 bytes"},
      {"no signature", [&](auto& s) { s.service.reply("GET", base + "pack.json.sig", {404, "{}"}); },
       "Could not load the pack signature: hv.test answered 404"},
      {"signature not UTF-8", [&](auto& s) { s.service.reply("GET", base + "pack.json.sig", {200, "\xff\xfe"}); },
       "Bad pack signature."},
      {"signed by another key",
       [&](auto& s) {
         // Signs with a key the host does not trust, and over other bytes than the manifest.
         update::testing::SecurityKey other;
         s.service.reply("GET", base + "pack.json.sig",
                         {200, other.sign(as_bytes(std::string("x")), std::string(update::pack_namespace()))});
       },
       "The language pack failed its safety check (Signature("},
      {"needs a newer program", [&](auto& s) { s.publish(2, kFiles, "9.0.0"); },
       "This language pack needs Halvern Session 9.0.0 or newer."},
      {"file missing",
       [&](auto& s) { s.service.reply("GET", base + "2/mt/en-ru.onnx", {404, "{}"}); },
       "Download stopped: hv.test answered 404"},
      {"file differs",
       [&](auto& s) {
         // Still 17 bytes long, with just the last letter changed, so the size fits and the digest
         // alone gives it away.
         s.service.reply("GET", base + "2/mt/en-ru.onnx", {200, "translation modeL", "application/octet-stream"});
       },
       "A pack file failed its check (mt/en-ru.onnx). Nothing was installed.", true},
      {"file too long",
       [&](auto& s) {
         // One byte more than the manifest's size of 17, so the download itself is stopped before
         // a digest is compared.
         s.service.reply("GET", base + "2/mt/en-ru.onnx", {200, "translation model!", "application/octet-stream"});
       },
       "Download stopped: network: reply larger than 17 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Publishing again puts back the replies that the previous case replaced.
    pack_service.publish(2, kFiles);
    c.fault(pack_service);
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().substr(0, c.want.size()), c.want);
    EXPECT_EQ(read_text(packs_dir(app) / "pack.json"), installed);
    // The folder, the recorded pack and the floor must all still say version 1, since a raised
    // floor would block a later install of version 2.
    EXPECT_EQ(app.pack.get().manifest->version, 1u);
    EXPECT_EQ(pack_floor_get(app), 1u);
    // A file that failed its check takes the staging folder with it.
    if (c.clears_staging) {
      EXPECT_FALSE(fs::exists(pack_staging_dir(app)));
    }
  }
}

TEST_F(PackInstallTest, CancelKeepsStagingUntilTheNextInstall) {
  std::atomic<bool> cancel{false};
  pack_service.publish(1, kFiles);
  // The mt file is fetched first, so it is complete in staging when this request sets the flag.
  // The reply itself is good; the install stops because of the flag.
  pack_service.service.on("GET", pack_service.base + "1/vad/", [&](const hv::testing::HttpExchange&) {
    cancel = true;
    return hv::testing::ScriptedReply{200, kFiles.at("vad/silero_vad.onnx"), "application/octet-stream"};
  });
  auto r = install(cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download stopped: unexpected answer: cancelled");
  EXPECT_TRUE(fs::exists(pack_staging_dir(app) / "mt" / "en-ru.onnx"));  // the file before it
  EXPECT_FALSE(fs::exists(packs_dir(app)));
  EXPECT_FALSE(app.pack.get().manifest);

  // Staging becomes the pack folder by a rename, so a file left in it would end up in the
  // installed pack if the next install did not start with an empty one.
  std::ofstream(pack_staging_dir(app) / "stale") << "left over";
  pack_service.publish(1, kFiles);
  // This overload passes a flag of its own, so the one set above no longer counts.
  ASSERT_TRUE(install());
  EXPECT_FALSE(fs::exists(packs_dir(app) / "stale"));
}

TEST_F(PackInstallTest, ThreadReportsAndFreesTheSlot) {
  pack_service.publish(1, kFiles);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  app.download.set(cancel);
  // Run on the test's own thread. The slot has to be freed after the success here and after the
  // refusal below, or no further download could start.
  language_pack_thread(app, host.pack_key(), cancel);
  EXPECT_FALSE(app.download.get());
  app.download.set(cancel);
  language_pack_thread(app, host.pack_key(), cancel);
  EXPECT_FALSE(app.download.get());
  const auto events = host.headless.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().event, "tr_pack");
  // Sizes are reported in whole megabytes, and 300017 bytes come out as 0.
  EXPECT_EQ(events.front().payload_json, R"({"mb":0,"total_mb":0})");
  // The last two events are the outcomes of the two runs, so the refused one reported no progress.
  EXPECT_EQ(events[events.size() - 2], (platform::EmittedEvent{"tr_pack", R"({"done":true})"}));
  EXPECT_EQ(events.back(),
            (platform::EmittedEvent{"tr_pack", R"({"error":"This language pack is already installed."})"}));
}

// While a session translates: translation stops for the swap and starts again on the new pack.
class PackSwapTest : public PackInstallTest {
 protected:
  PackSwapTest() {
    app.spawn_translator = translators.spawn();
    // The host names this session as current, which is why an install also starts translation.
    host.set_current(CurrentTrSession{"s1", live.session});
  }
  ~PackSwapTest() override {
    // Ends translation while the session and the `seen` list still exist; members of this class
    // are destroyed before those of its base.
    translate_stop(app);
    host.set_current(std::nullopt);
  }
  // The installed pack's version each translator found when it started.
  std::vector<uint32_t> versions_at_start() {
    MutexLock lock(translators.mu);
    return seen;
  }
  void record_versions() {
    translators.on_start = [this] {
      auto m = app.pack.get().manifest;
      // 0 stands for a translator that found no pack recorded.
      seen.push_back(m ? m->version : 0);
    };
  }

  trtest::LiveSession live;
  std::vector<uint32_t> seen;
};

TEST_F(PackSwapTest, InstallWhileTranslatingRestartsOnTheNewPack) {
  // The data folder on another file system than the packs: nothing is renamed across.
  const fs::path shm = "/dev/shm/" + host.dir.path().filename().string();
  struct stat a, b;
  // Needs /dev/shm to be on another device than the test folder; otherwise the test runs with the
  // data folder where it was.
  if (stat("/dev/shm", &a) == 0 && stat(host.dir.path().c_str(), &b) == 0 && a.st_dev != b.st_dev) {
    fs::create_directories(shm);
    host.data = shm;
  }
  record_versions();
  pack_service.publish(1, kFiles);
  ASSERT_TRUE(install());
  translate_worker(app, live.session, "s1");
  ASSERT_EQ(translators.num_starts(), 2u);  // once after the install, once here
  pack_service.publish(2, kFiles);
  ASSERT_TRUE(install());
  EXPECT_EQ(translators.num_starts(), 3u);
  // The third translator finds version 2, so the new pack is recorded before translation starts
  // again.
  EXPECT_EQ(versions_at_start(), (std::vector<uint32_t>{1, 1, 2}));
  EXPECT_EQ(app.running.with([](auto& r) { return r ? r->session_id : ""; }), "s1");
  std::error_code ec;
  fs::remove_all(shm, ec);
}

TEST_F(PackSwapTest, FailedSwapPutsThePreviousPackBackAndTranslates) {
  pack_service.publish(1, kFiles);
  ASSERT_TRUE(install());
  ASSERT_EQ(translators.num_starts(), 1u);
  // The translator stopped for the swap takes the staging folder away, so
  // the last rename fails after the old pack was moved aside.
  translators.on_stop = [&] {
    std::error_code ec;
    fs::remove_all(pack_staging_dir(app), ec);
  };
  pack_service.publish(2, kFiles);
  auto r = install();
  // Cleared before the first assertion, so the stop in the fixture's destructor does not run it.
  translators.on_stop = nullptr;
  ASSERT_FALSE(r);
  // The rename's own system error reaches the caller, even though the old pack was put back in
  // between.
  EXPECT_EQ(r.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(read_text(packs_dir(app) / "mt" / "en-ru.onnx"), kFiles.at("mt/en-ru.onnx"));
  EXPECT_FALSE(fs::exists(pack_backup_dir(app)));
  EXPECT_EQ(app.pack.get().manifest->version, 1u);
  EXPECT_EQ(pack_floor_get(app), 1u);
  // One start after the first install and one after the failed swap: a failure does not leave the
  // session without translation.
  EXPECT_EQ(translators.num_starts(), 2u);
  EXPECT_TRUE(app.running.with([](auto& r) { return r.has_value(); }));
}

}  // namespace
}  // namespace hv::translate
