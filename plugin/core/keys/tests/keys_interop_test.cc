// The plug-in's key store against the desktop program's own watch server and
// SFrame: the server hands the keys over the watch link, and version-2 DAW
// frames sealed on either side open on the other.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/e2e_labels.h"
#include "desktop/e2e/sframe.h"
#include "desktop/e2e/watch/frame_report.h"
#include "desktop/e2e/watch_crypto.h"
#include "plugin/core/keys/e2e_keys.h"
#include "testing/notifier.h"
#include "testing/temp_dir.h"
#include "testing/watch/watch_plugin_client.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
namespace L = e2e_labels;

constexpr const char* kKeysInteropSid = "AbCdEfGhIjKlMnOpQrStUv";
constexpr const char* kSecret = "an app-link secret of more than thirty-two characters";

// Plays the desktop session behind the watch server. The server calls the overrides while the test
// reads the lists, so mu guards them. Each notify comes after the lock is released, so a woken
// predicate can take mu at once.
class Hub final : public e2e::WatchHub {
 public:
  std::optional<e2e::WatcherRegistration> register_watcher(bool send_mode, std::string_view sid) override {
    std::optional<e2e::WatcherRegistration> reg;
    {
      std::lock_guard lock(mu);
      sids.emplace_back(sid);
      modes.push_back(send_mode);
      // The hub keeps the sending half, through which the test pushes statements, and the server
      // gets the receiving half. Ids start at 1, the size of the list after the push.
      auto [tx, rx] = e2e::statement_channel();
      senders.push_back(std::move(tx));
      reg = e2e::WatcherRegistration{senders.size(), std::move(rx)};
    }
    notifier.notify();
    return reg;
  }
  void watcher_message(uint64_t, const JsonValue& message) override {
    {
      std::lock_guard lock(mu);
      const e2e::FrameReport report = e2e::frame_report_read(message);
      if (report.type == e2e::FrameReport::Type::kSent) {
        sent.insert(sent.end(), report.entries.begin(), report.entries.end());
      }
    }
    notifier.notify();
  }
  void unregister_watcher(uint64_t) override { notifier.notify(); }

  // Re-checked on every event of the hub and every 20 ms.
  bool eventually(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + testing::kWaitBound;
    while (std::chrono::steady_clock::now() < until) {
      // The short waits serve predicates on the plug-in's status, whose changes do not notify the
      // hub. Some predicates lock mu themselves, so the caller must not hold it here.
      if (notifier.wait(pred, 20ms)) return true;
    }
    return pred();
  }

  std::mutex mu;
  std::vector<std::string> sids;
  std::vector<bool> modes;
  std::vector<e2e::StatementSender> senders;
  std::vector<e2e::FrameReportEntry> sent;
  testing::Notifier notifier;
};

// Key material of the desktop's side for epoch 300. The plug-in is handed only daw, the secret
// exported for the DAW class, and not base. 300 does not fit in the KID's 8 epoch bits, so both
// sides must shorten it alike, to 300 & 0xFF = 44.
struct Room {
  e2e::Secret32 base;
  e2e::SframeReceiver rx;
  e2e::Secret32 daw;
  Room() {
    for (size_t i = 0; i < 32; ++i) base.bytes[i] = uint8_t(5 * i + 2);
    e2e::sframe_receiver_add_epoch(rx, base, 300, e2e::LeafSet().set(), {});
    daw = e2e::sframe_export_class_secrets(rx, L::kClassDaw).at(0).second;
  }
};

// An empty payload gives the bare 24-byte header, which the test passes as the authenticated data
// when it seals or opens on the desktop side.
std::vector<uint8_t> soundFrame(uint8_t version, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f = {0x48, version, 0, 1, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x03, 2, 0};
  // Sized, then copied: GCC 12 at -O3 reads an insert at the end of this short vector as an overflow.
  const size_t headLen = f.size();
  f.resize(headLen + payload.size());
  std::copy(payload.begin(), payload.end(), f.begin() + headLen);
  return f;
}

TEST(KeysInteropTest, DesktopServerHandsTheKeysAndFramesOpenBothWays) {
  Room room;
  testing::TempDir dir;
  auto hub = std::make_shared<Hub>();
  testing::WatchListener listener(kSecret, [hub] { return hub; }, {});
  // The plug-in learns the port and secret from this file, so it is written before start. The
  // temporary stream closes it at the end of the statement.
  std::ofstream(dir.path() / "applink.json") << nlohmann::json{{"port", listener.port()}, {"secret", kSecret}}.dump();

  plugin::E2eKeys keys(plugin::WatchEnvironment{.dataDir = dir.path()});
  keys.start(kKeysInteropSid, true, "0.4.7");
  ASSERT_TRUE(hub->eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->senders.empty();
  }));
  {
    std::lock_guard lock(hub->mu);
    EXPECT_EQ(hub->sids[0], kKeysInteropSid);
    EXPECT_TRUE(hub->modes[0]);
    const std::string statement =
        nlohmann::json{{"t", "keys"},  {"required", true},  {"sid", kKeysInteropSid},  {"epoch", 300},
                       {"daw", e2e::hex_lower(room.daw.bytes)},  {"prev", nullptr},
                       {"leaf", 4},    {"inst", 9},         {"send", true}, {"leaves", {{"55", {7}}}}}
            .dump();
    ASSERT_TRUE(hub->senders[0].send(Bytes(statement.begin(), statement.end())));
  }
  ASSERT_TRUE(hub->eventually([&] { return keys.status().canSend; }));
  EXPECT_TRUE(keys.status().linked);

  // The plug-in's frame opens on the desktop and its report names it.
  const std::vector<uint8_t> payload(5760, 0x3C);
  std::vector<uint8_t> sealed;
  ASSERT_TRUE(keys.sealFrame(soundFrame(1, payload), sealed));
  // The desktop authenticates the version-2 header as it was sent. Had the plug-in sealed over the
  // version-1 header it was given, the open below would fail.
  const std::vector<uint8_t> header(sealed.begin(), sealed.begin() + 24);
  EXPECT_EQ(header, std::vector<uint8_t>(soundFrame(2, {})));
  Bytes plain;
  auto opened = e2e::sframe_open(room.rx, ByteSpan(sealed).subspan(24), header, plain);
  ASSERT_TRUE(opened);
  EXPECT_EQ(plain, payload);
  EXPECT_EQ(opened->kid, e2e::make_kid(300, 4, 1, 9));
  // Reports leave on the plug-in's own thread some time after the seal, so the entry has to be
  // waited for.
  ASSERT_TRUE(hub->eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->sent.empty();
  }));
  {
    std::lock_guard lock(hub->mu);
    EXPECT_EQ(hub->sent[0].kid, opened->kid);
    EXPECT_EQ(hub->sent[0].ctr, opened->counter);
    EXPECT_TRUE(std::equal(opened->digest.begin(), opened->digest.end(), hub->sent[0].tag.begin()));
  }

  // A desktop member's frame opens in the plug-in.
  auto tx = e2e::sframe_kid_sender(room.base, e2e::make_kid(300, 7, 1, 2));
  // This sender uses leaf 7, which the statement gives to uid 55. The uid passed to openFrames
  // below has to match, or the frame would be refused as not from the host.
  ASSERT_TRUE(tx);
  const std::vector<uint8_t> theirs(321, 0x77);
  const Bytes outer = soundFrame(2, {});
  Bytes body;
  ASSERT_TRUE(e2e::sframe_seal(*tx, outer, theirs, body));
  Bytes frame = outer;
  frame.insert(frame.end(), body.begin(), body.end());
  std::vector<std::string> out;
  keys.openFrames(std::string(frame.begin(), frame.end()), 55, 0, out);
  ASSERT_EQ(out.size(), 1u);
  const std::vector<uint8_t> want = soundFrame(1, theirs);
  EXPECT_EQ(out[0], std::string(want.begin(), want.end()));

  // The session drops the watcher: "wipe", and the keys are gone.
  {
    std::lock_guard lock(hub->mu);
    // Destroying the sending half ends the channel. If the plug-in connects again, it is
    // registered with a new sender that is given no statement, so the keys do not come back.
    hub->senders.clear();
  }
  ASSERT_TRUE(hub->eventually([&] { return !keys.status().hasKeys; }));
  keys.stop();
}

}  // namespace
}  // namespace hv
