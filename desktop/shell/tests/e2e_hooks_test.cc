/*
 * Tests the device key kept in the credential store and the hooks through which the end-to-end
 * link reaches the service. e2e_device_key loads the stored entry or, when there is none, draws a
 * key from the random source and stores it as JSON; a damaged text entry yields no key and is left
 * untouched. The hooks work over a session handle and turn refused requests into empty results, so
 * the link sees no service error.
 */
#include "desktop/shell/e2e_hooks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "desktop/service/session_handle.h"
#include "desktop/shell/device_token.h"
#include "platform/credentials/memory/memory_credential_store.h"
#include "testing/log_capture.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"
#include "testing/service/service_test_net.h"

namespace hv::shell {
namespace {

// The tests read and write the store directly under this name, so it must equal the one
// e2e_device_key uses.
const std::string kEntry = "app.halvern.session.app/e2e-device-key";

Bytes stored_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A scripted random source: counts up from `next`.
class CountingRandom final : public Random {
 public:
  void fill(MutableByteSpan out) override {
    // Each call goes on where the last one ended, wrapping from 255 to 0, so a second key drawn
    // from the same source would differ from the first.
    for (uint8_t& b : out) b = next_++;
  }

 private:
  uint8_t next_ = 1;
};

TEST(E2eDeviceKeyTest, MadeOnceThenLoaded) {
  platform::MemoryCredentialStore store;
  CountingRandom random;
  auto first = e2e_device_key(store, random);
  ASSERT_TRUE(first);
  auto stored = store.entry(kEntry);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->user, "Halvern Session");
  auto doc = nlohmann::json::parse(text(stored->blob));
  ASSERT_EQ(doc.size(), 2u);
  // Base64url without padding holds 6 bits a character: 16 bytes are 128 bits, so 22 characters,
  // and the 32-byte seed is 256 bits, so 43.
  EXPECT_EQ(doc["d"].get<std::string>().size(), 22u);
  EXPECT_EQ(doc["s"].get<std::string>().size(), 43u);
  // The raw text is checked as well, because the parsed object sorts its keys and would hide the
  // order they were written in.
  EXPECT_EQ(text(stored->blob).substr(0, 6), "{\"d\":\"");
  EXPECT_EQ(base64url_decode(doc["s"].get<std::string>()), Bytes(first->seed.span().begin(), first->seed.span().end()));
  auto second = e2e_device_key(store, random);
  EXPECT_EQ(second, first);
  EXPECT_EQ(store.writes(), 1u);
}

TEST(E2eDeviceKeyTest, DamagedEntriesGiveNoKeyAndStay) {
  const std::string d = base64url_encode(Bytes(16, 7));
  // The first five entries each break the good form used below in one point: a seed of 31 or 33
  // bytes, padding, an id of 15 bytes, or no id.
  const std::string kCases[] = {
      R"({"d":")" + d + R"(","s":")" + base64url_encode(Bytes(31, 1)) + "\"}",
      R"({"d":")" + d + R"(","s":")" + base64url_encode(Bytes(33, 1)) + "\"}",
      R"({"d":")" + d + R"(","s":")" + base64url_encode(Bytes(32, 1)) + "=\"}",  // padded
      R"({"d":")" + base64url_encode(Bytes(15, 7)) + R"(","s":")" + base64url_encode(Bytes(32, 1)) + "\"}",
      R"({"s":")" + base64url_encode(Bytes(32, 1)) + "\"}",
      R"([1])",
      R"(not json)",
  };
  for (const std::string& damaged : kCases) {
    SCOPED_TRACE(damaged);
    platform::MemoryCredentialStore store;
    store.put(kEntry, "Halvern Session", stored_bytes(damaged));
    CountingRandom random;
    EXPECT_EQ(e2e_device_key(store, random), std::nullopt);
    // Asked twice because a first call that had quietly replaced the entry would let this one
    // succeed.
    EXPECT_EQ(e2e_device_key(store, random), std::nullopt);
    EXPECT_EQ(text(store.entry(kEntry)->blob), damaged);
    // The put() above is not counted, so 0 means that e2e_device_key itself wrote nothing.
    EXPECT_EQ(store.writes(), 0u);
  }
  // The same layout with the right lengths does load, so the refusals above come from the damage.
  // Its stored form must give back the same text, byte for byte.
  const std::string good = R"({"d":")" + d + R"(","s":")" + base64url_encode(Bytes(32, 9)) + "\"}";
  platform::MemoryCredentialStore store;
  store.put(kEntry, "Halvern Session", stored_bytes(good));
  CountingRandom random;
  auto key = e2e_device_key(store, random);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->device_id, (std::array<uint8_t, 16>{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}));
  EXPECT_EQ(e2e_device_key_stored_form(*key), good);
}

TEST(E2eDeviceKeyTest, NotUtf8IsReplacedAndAFailedStoreGivesNone) {
  platform::MemoryCredentialStore store;
  // The byte 0xff never occurs in UTF-8. That sets this entry apart from the damaged text above:
  // it is overwritten with a new key instead of being kept.
  store.put(kEntry, "Halvern Session", Bytes{0xff, 0x00});
  CountingRandom random;
  EXPECT_TRUE(e2e_device_key(store, random));
  EXPECT_EQ(store.writes(), 1u);

  auto capture = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(capture);
  platform::MemoryCredentialStore failing;
  // A key that could not be stored is withheld, since the next call would find no entry and draw a
  // different one.
  failing.fail_writes(true);
  EXPECT_EQ(e2e_device_key(failing, random), std::nullopt);
  log_set_sink(nullptr);
  EXPECT_TRUE(capture->contains("HalvernSession::e2e_key",
                                "e2e: device key could not be stored; E2E sessions stay unavailable"));
}

TEST(ShellE2eHooksTest, ServiceFailuresReachTheLinkAsNothing) {
  hv::testing::TestCa ca;
  hv::testing::ServiceDouble service(ca, "hv.test");
  auto client = service::ApiClient::create("https://hv.test",
                                           hv::testing::service_test_net("hv.test", service.port(), 1, ca.ca_pem()));
  ASSERT_TRUE(client.ok()) << client.error();
  const std::string sid = "AAAAAAAAAAAAAAAAAAAAAA";
  ShellE2eHooks hooks(service::SessionHandle::create("device-token-1", sid, *client));
  EXPECT_EQ(hooks.e2e_credentials(), std::nullopt);  // no join data yet
  EXPECT_EQ(hooks.fetch_e2e_ticket(), "tkt.abc-1");
  EXPECT_EQ(hooks.fetch_e2e_statement(), "st.abc-1");
  hooks.report_removed(42, 7);
  bool saw_removal = false;
  // The ticket and statement requests are in this list too and are skipped; saw_removal catches a
  // loop that matched nothing and so checked nothing.
  for (const auto& ex : service.requests()) {
    if (ex.target != "/session/api/sessions/" + sid + "/e2e/removed") continue;
    saw_removal = true;
    EXPECT_EQ(ex.method, "POST");
    EXPECT_EQ(nlohmann::json::parse(ex.body), (nlohmann::json{{"uid", 42}, {"epoch", 7}}));
    EXPECT_EQ(ex.headers.at("authorization"), "Bearer device-token-1");
  }
  EXPECT_TRUE(saw_removal);

  // From here on the service refuses. The 403 and the 401 both come out of the hooks as nullopt,
  // so the caller cannot tell them apart.
  service.reply("POST", "/session/api/sessions/" + sid + "/e2e/ticket", {403, R"({"error":"removed"})"});
  service.reply("GET", "/session/api/sessions/" + sid + "/e2e/state", {401, "{}"});
  service.reply("POST", "/session/api/sessions/" + sid + "/e2e/removed", {500, "{}"});
  EXPECT_EQ(hooks.fetch_e2e_ticket(), std::nullopt);
  EXPECT_EQ(hooks.fetch_e2e_statement(), std::nullopt);
  hooks.report_removed(42, 8);  // the outcome is dropped
}

}  // namespace
}  // namespace hv::shell
