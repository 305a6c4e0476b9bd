// Three sessions of this process in one end-to-end encrypted room, on the
// end-to-end modes of the service and relay doubles: each member registers
// its device key with the service, which signs its ticket and the session's
// statement; the relay passes the room's control; each session's link, with
// the shell's hooks over its session handle, seals and opens what crosses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/random.h"
#include "desktop/session/e2e_link/e2e_link.h"
#include "desktop/records/media_header.h"
#include "desktop/relay/relay.h"
#include "desktop/service/calls/api_client.h"
#include "desktop/service/calls/e2e_calls.h"
#include "desktop/service/calls/join_info.h"
#include "desktop/service/session_handle.h"
#include "desktop/session/session.h"
#include "desktop/session/share.h"
#include "desktop/session/voice.h"
#include "desktop/shell/e2e_hooks.h"
#include "testing/e2e/net/e2e_relay_side.h"
#include "testing/e2e/net/e2e_service.h"
#include "testing/e2e/test_signer.h"
#include "testing/jump_clock.h"
#include "testing/latest_value.h"
#include "testing/relay/relay_double.h"
#include "testing/speech_signal.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"
#include "testing/service/service_test_net.h"
#include "testing/temp_dir.h"
#include "testing/video/fake_video_encoder.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;
using audio::kVoiceFrame;
using nlohmann::json;
using session::UiState;

constexpr char kE2eRoomSid[] = "EncryptedRoomTest00001";

// The application data a session hands its translator.
class AppDataLog final : public session::Translator {
 public:
  bool send(session::TranslatorMsg msg) override {
    if (auto* data = std::get_if<session::TranslatorAppData>(&msg)) {
      {
        std::lock_guard lock(mu_);
        received_.push_back(std::move(*data));
      }
      changed_.notify();
    }
    return true;
  }
  bool wait_for(uint32_t sender, const Bytes& data) {
    return changed_.wait([&] {
      std::lock_guard lock(mu_);
      return std::find(received_.begin(), received_.end(), session::TranslatorAppData{sender, data}) != received_.end();
    });
  }

 private:
  std::mutex mu_;
  std::vector<session::TranslatorAppData> received_;
  hv::testing::Notifier changed_;
};

std::array<float, kVoiceFrame> speech(uint64_t block) { return hv::testing::speech_block<kVoiceFrame>(block); }

Bytes voice_message(uint32_t seq, uint32_t source_peer) {
  Bytes m;
  records::media_header_write(records::MediaHeader{.sent_us = 5, .peer = source_peer, .seq = seq}, m);
  const std::string_view body = "opus frame";
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

struct Member {
  uint64_t uid = 0;
  std::string device_token;
  hv::testing::TestDevice device;
  uint32_t peer = 0;  // the relay's member id
  std::shared_ptr<e2e::E2eLink> link;
  hv::testing::LatestValue<UiState> states;
  std::shared_ptr<AppDataLog> app_data = std::make_shared<AppDataLog>();
  std::shared_ptr<session::Session> session;
};

class E2eRoomTest : public ::testing::Test {
 protected:
  E2eRoomTest() {
    auto client = service::ApiClient::create(
        "https://hv.test", hv::testing::service_test_net("hv.test", service_.port(), relay_.port(), ca_.ca_pem()),
        {.installation_id = "inst-e2e-room"});
    EXPECT_TRUE(client.ok()) << client.error();
    if (client.ok()) client_ = *client;
  }
  ~E2eRoomTest() override {
    for (auto& m : members_)
      if (m->session) session::session_stop(*m->session);
    for (auto& m : members_)
      if (m->session) {
        EXPECT_TRUE(session::session_wait_finished(*m->session, 10s));
      }
  }

  // A member registers its device key, then its session joins with a link.
  Member& join(uint64_t uid) {
    members_.push_back(std::make_unique<Member>());
    Member& m = *members_.back();
    m.uid = uid;
    m.device_token = "device-token-" + std::to_string(uid);
    m.device = hv::testing::test_device(uid, static_cast<uint8_t>(uid));
    e2e_service_.add_member(m.device_token, uid);
    auto registered = service::api_e2e_device_key(*client_, m.device_token, base64url_encode(m.device.key.public_key()),
                                                  base64url_encode(m.device.did), "inst-e2e-room");
    EXPECT_TRUE(registered.ok());
    auto handle = service::SessionHandle::create(m.device_token, kE2eRoomSid, client_);
    const auto dir = dir_.path() / std::to_string(uid);
    std::filesystem::create_directories(dir);
    m.link = e2e::e2e_link_new({.sid = kE2eRoomSid,
                                .app = "HalvernSession " + std::to_string(uid),
                                .data_dir = dir,
                                .hooks = std::make_shared<ShellE2eHooks>(handle),
                                .device_id = m.device.did,
                                .device_seed = m.device.key.seed(),
                                .clock = &clock_},
                               e2e_service_.site_keys());
    auto s = session::session_start(
        runtime_, relay_runtime_, {.cid = "cid-" + std::to_string(uid), .e2e = m.link, .aec = false, .daw_receive = false},
        handle, nullptr, [this](uint32_t, float, uint8_t) { return hv::testing::fake_encoder(encoder_); },
        m.states.callback(), session::session_audio_new);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
    if (!s.ok()) return m;
    m.session = *s;
    session::session_set_translator(*m.session, m.app_data);
    EXPECT_TRUE(m.states.wait([](const UiState& s) { return s.status == "live" && s.me != 0; }));
    m.peer = m.states.get().me;
    return m;
  }

  // Every member's view is encrypted with all of `uids` in the room and one security code.
  void expect_room(const std::vector<Member*>& in, const std::vector<int64_t>& uids) {
    std::string code;
    for (Member* m : in) {
      SCOPED_TRACE(m->uid);
      EXPECT_TRUE(m->states.wait([&](const UiState& s) {
        if (!s.e2e || s.e2e->state != "encrypted" || s.e2e->code.empty() || s.e2e->members.size() != uids.size()) {
          return false;
        }
        for (size_t i = 0; i < uids.size(); ++i)
          if (s.e2e->members[i].uid != uids[i]) return false;
        return true;
      }));
      const std::string own = m->states.get().e2e.value_or(session::E2eView{}).code;
      if (code.empty()) code = own;
      EXPECT_EQ(own, code);
    }
  }

  // Runs every member's voice step every 20 ms; `talker` speaks. Until each
  // of `listeners` has heard it, within the bound a loaded machine needs.
  void talk(Member& talker, const std::vector<Member*>& listeners) {
    std::map<Member*, float> heard;
    std::array<float, 2 * kVoiceFrame> out;
    auto due = std::chrono::steady_clock::now();
    const int max_rounds = static_cast<int>(hv::testing::kWaitBound / 20ms);
    auto all_heard = [&] {
      return std::all_of(listeners.begin(), listeners.end(), [&](Member* l) { return heard[l] > 1e-4f; });
    };
    for (int i = 0; i < max_rounds && !all_heard(); ++i) {
      for (auto& m : members_) {
        if (!m->session) continue;
        std::array<float, kVoiceFrame> mic{};
        if (m.get() == &talker) mic = speech(i);
        session::session_audio_tick(*m->session, mic, nullptr, out);
        double e = 0;
        for (size_t k = 0; k < kVoiceFrame; ++k) e += double{out[k]} * out[k];
        heard[m.get()] = std::max(heard[m.get()], static_cast<float>(e / kVoiceFrame));
      }
      due += 20ms;
      std::this_thread::sleep_until(due);
    }
    for (Member* l : listeners) EXPECT_GT(heard[l], 1e-4f) << "member " << l->uid << " heard nothing";
  }

  // The relay's number of the connection `m` joined on.
  size_t conn_of(const Member& m) {
    for (size_t i = 0; i < relay_.connection_count(); ++i)
      if (relay_.connection(i).member_id == m.peer) return i;
    ADD_FAILURE() << "no connection of member " << m.uid;
    return 0;
  }
  // The (kind, flags) of every media message the relay got from `m`.
  std::vector<std::pair<uint8_t, uint8_t>> sent_kinds(const Member& m) {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    for (const Bytes& b : relay_.connection(conn_of(m)).binaries)
      if (b.size() >= records::kMediaHeaderLen) out.emplace_back(b[2], b[3]);
    return out;
  }
  // Waits for a condition of another thread that tells no one, re-checked as
  // the relay records traffic.
  bool eventually(const std::function<bool()>& pred) { return relay_.wait_until(pred, hv::testing::kWaitBound); }

  hv::testing::TestCa ca_;
  hv::testing::ServiceDouble service_{ca_, "hv.test"};
  hv::testing::E2eServiceDouble e2e_service_{service_, kE2eRoomSid};
  std::shared_ptr<hv::testing::E2eRelaySide> relay_side_ = std::make_shared<hv::testing::E2eRelaySide>();
  hv::testing::RelayDouble relay_{ca_, [this] {
                                    hv::testing::RelayDoubleOptions options;
                                    options.room = true;
                                    options.e2e = relay_side_;
                                    return options;
                                  }()};
  relay::RelayRuntime relay_runtime_{SystemClock::instance(), SystemRandom::instance(),
                                     hv::testing::service_test_net("hv.test", service_.port(), relay_.port(), ca_.ca_pem())};
  session::ThreadedSessionRuntime runtime_{SystemClock::instance()};
  std::shared_ptr<const service::ApiClient> client_;
  hv::testing::JumpClock clock_;
  hv::testing::TempDir dir_;
  std::shared_ptr<hv::testing::FakeEncoderState> encoder_ = std::make_shared<hv::testing::FakeEncoderState>();
  std::vector<std::unique_ptr<Member>> members_;
};

TEST_F(E2eRoomTest, ThreeMembersSealEverythingAndADroppedMemberIsRemoved) {
  Member& a = join(1);
  ASSERT_TRUE(a.states.wait([](const UiState& s) { return s.status == "live" && s.i_am_host; }));
  expect_room({&a}, {1});
  Member& b = join(2);
  expect_room({&a, &b}, {1, 2});
  Member& c = join(3);
  expect_room({&a, &b, &c}, {1, 2, 3});

  // Voice crosses sealed and is heard by both others.
  session::session_set_muted(*a.session, false);
  ASSERT_TRUE(a.states.wait([](const UiState& s) { return !s.muted && s.can_talk; }));
  talk(a, {&b, &c});

  // Application data and the recording flag reach the others.
  const Bytes data = {0, 0, 0, 0, 'c', 'u', 'e'};
  session::session_send_app_data(*b.session, data);
  EXPECT_TRUE(a.app_data->wait_for(b.peer, data));
  EXPECT_TRUE(c.app_data->wait_for(b.peer, data));
  session::session_set_recording(*c.session, true);
  for (Member* m : {&a, &b}) {
    EXPECT_TRUE(m->states.wait([](const UiState& s) {
      return s.e2e && std::find(s.e2e->recording.begin(), s.e2e->recording.end(), 3u) != s.e2e->recording.end();
    }));
  }

  // A screen share makes pictures that never leave.
  session::session_start_share(*a.session, "Screen", 640, 360, std::nullopt);
  ASSERT_TRUE(a.states.wait([](const UiState& s) { return s.sharing; }));
  for (size_t i = 1; i <= 2; ++i) {
    session::session_push_screen_frame(*a.session, Bytes(640 * 360 * 4, uint8_t(40 * i)), 640, 360, 640 * 4);
    EXPECT_TRUE(eventually([&] { return encoder_->num_encodes() >= i; }));
  }

  // Before c drops, a frame a seals now opens at c.
  {
    auto sealed = a.link->seal_frame(voice_message(1, a.peer));
    ASSERT_TRUE(sealed);
    for (int i = 0; i < 4; ++i) (*sealed)[4 + i] = static_cast<uint8_t>(a.peer >> (8 * i));
    EXPECT_EQ(c.link->control_in(*sealed).frames.size(), 1u);
  }

  // c drops and cannot come back: the others see it go, and once it has been
  // absent long enough the room removes it.
  relay_.refuse_upgrade(403);
  relay_.drop(conn_of(c));
  for (Member* m : {&a, &b})
    EXPECT_TRUE(m->states.wait([](const UiState& s) { return s.peers.size() == 2; }));
  const std::string code_of_three = a.states.get().e2e->code;
  clock_.jump(21s);
  expect_room({&a, &b}, {1, 2});
  for (Member* m : {&a, &b}) {
    EXPECT_TRUE(m->states.wait([&](const UiState& s) { return s.e2e->prev_code == code_of_three; }));
    EXPECT_NE(m->states.get().e2e->code, code_of_three);
  }
  // This room keeps no report evidence (only Open Door rooms do).
  EXPECT_FALSE(e2e::e2e_report_evidence(*a.link, 2));

  // A frame of the new epoch opens at b but not at c, which kept only the old keys.
  {
    auto sealed = a.link->seal_frame(voice_message(2, a.peer));
    ASSERT_TRUE(sealed);
    for (int i = 0; i < 4; ++i) (*sealed)[4 + i] = static_cast<uint8_t>(a.peer >> (8 * i));
    EXPECT_EQ(b.link->control_in(*sealed).frames.size(), 1u);
    EXPECT_TRUE(c.link->control_in(*sealed).frames.empty());
  }

  // The service drops b from the session: once the links fetch the next
  // statement, a removes b on its word and reports the removal through the
  // hooks. (Removals for absence are the room's own and are not reported.)
  e2e_service_.remove_member(2);
  clock_.jump(31s);
  EXPECT_TRUE(a.states.wait([](const UiState& s) { return s.e2e && s.e2e->members.size() == 1; }));
  const std::string removed_path = std::string("/session/api/sessions/") + kE2eRoomSid + "/e2e/removed";
  EXPECT_TRUE(eventually([&] { return service_.request_count(removed_path) > 0; }));
  for (const auto& ex : service_.requests()) {
    if (ex.target != removed_path) continue;
    const json body = json::parse(ex.body, nullptr, false);
    EXPECT_EQ(body.value("uid", uint64_t{0}), 2u) << ex.body;
    EXPECT_EQ(ex.headers.at("authorization"), "Bearer " + a.device_token);
  }

  // Everything that left a member was control or sealed end to end: no
  // screen picture, no plain voice or data.
  for (Member* m : {&a, &b, &c}) {
    SCOPED_TRACE(m->uid);
    for (const auto& [kind, flags] : sent_kinds(*m)) {
      if (kind == 11) continue;
      EXPECT_TRUE(kind == 1 || kind == 10) << "kind " << int(kind);
      EXPECT_TRUE(flags & records::kFlagSealed) << "kind " << int(kind);
    }
  }
  const auto from_a = sent_kinds(a);
  EXPECT_TRUE(std::any_of(from_a.begin(), from_a.end(), [](auto k) { return k.first == 1; }));
}

}  // namespace
}  // namespace hv::shell
