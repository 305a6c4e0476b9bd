// The voice of one member through the relay double to another: the voice
// step's packets leave as media messages, reach the listener's voice receive
// path and come out of the listener's voice step.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "base/media_clock.h"
#include "desktop/records/media_header.h"
#include "desktop/relay/relay.h"
#include "desktop/session/session.h"
#include "desktop/session/tests/state_log.h"
#include "desktop/session/voice.h"
#include "testing/relay/relay_double.h"
#include "testing/speech_signal.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/notifier.h"
#include "testing/relay/test_ca.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using audio::kVoiceFrame;
using nlohmann::json;

std::array<float, kVoiceFrame> speech(uint64_t block) { return hv::testing::speech_block<kVoiceFrame>(block); }

size_t num_voice(const std::vector<Bytes>& messages) {
  return std::count_if(messages.begin(), messages.end(), [](const Bytes& m) {
    auto head = records::media_header_parse(m);
    return head && head->kind == records::MediaKind::kVoice;
  });
}

class VoiceTwoSessionsTest : public ::testing::Test {
 protected:
  VoiceTwoSessionsTest()
      : relay_(ca_),
        relay_runtime_(SystemClock::instance(), SystemRandom::instance(), testing::relay_test_net(relay_.port(), ca_.ca_pem())),
        runtime_(SystemClock::instance()),
        tickets_(std::make_shared<testing::ScriptedTicketSource>(relay::RelayTicket{testing::test_relay_url(), "tok"})) {}

  std::shared_ptr<Session> join(StateLog& states) {
    relay_.set_welcome(R"({"t":"welcome","peer":$ME,"role":"owner","host":101,"talk":true})");
    auto r = session_start(runtime_, relay_runtime_, JoinConfig{.cid = "cid", .aec = false, .daw_receive = false}, tickets_, nullptr,
                           nullptr, states.callback(), session_audio_new);
    EXPECT_TRUE(r) << r.error();
    if (!r) return nullptr;
    EXPECT_TRUE(states.wait([](const UiState& s) { return s.status == "live"; }));
    return *r;
  }

  testing::TestCa ca_;
  testing::RelayDouble relay_;
  relay::RelayRuntime relay_runtime_;
  ThreadedSessionRuntime runtime_;
  std::shared_ptr<testing::ScriptedTicketSource> tickets_;
};

TEST_F(VoiceTwoSessionsTest, VoiceStepToTheOtherMembersVoiceStep) {
  StateLog talker_states, listener_states;
  auto talker = join(talker_states);
  auto listener = join(listener_states);
  ASSERT_TRUE(talker && listener);
  session_set_muted(*talker, false);
  ASSERT_TRUE(talker_states.wait([](const UiState& s) { return !s.muted && s.can_talk; }));
  session_set_muted(*listener, true);

  // Both voice threads, one round every 20 ms as their devices would run
  // them (the voice path's own clock), for at least 30 rounds and until the
  // listener has heard the talker: a loaded machine may hold the first
  // packets back, but it only makes the wait longer.
  constexpr int kMinRounds = 30;
  constexpr auto kRound = 20ms;
  const int max_rounds = static_cast<int>(testing::kWaitBound / kRound);
  float heard = 0;
  int first_heard = -1;
  std::vector<std::pair<uint64_t, uint64_t>> talker_ticks;  // media clock before and after each round
  std::array<float, 2 * kVoiceFrame> out;
  auto due = std::chrono::steady_clock::now();
  for (int i = 0; i < max_rounds && (i < kMinRounds || heard <= 1e-4f); ++i) {
    auto mic = speech(i);
    const uint64_t before = media_clock_us();
    session_audio_tick(*talker, mic, nullptr, out);
    talker_ticks.emplace_back(before, media_clock_us());
    std::array<float, kVoiceFrame> quiet{};
    session_audio_tick(*listener, quiet, nullptr, out);
    double e = 0;
    for (size_t k = 0; k < kVoiceFrame; ++k) e += double{out[k]} * out[k];
    heard = std::max(heard, static_cast<float>(e / kVoiceFrame));
    if (e > 0 && first_heard < 0) first_heard = i;
    due += kRound;
    std::this_thread::sleep_until(due);
  }
  EXPECT_GT(heard, 1e-4f);
  EXPECT_GE(first_heard, 2);  // after the listener's playout delay, not at once

  // What the talker sent: one voice message per round, numbered without gaps,
  // each stamped with the media clock of its round.
  ASSERT_TRUE(relay_.wait_until([&] { return num_voice(relay_.connection(0).binaries) == talker_ticks.size(); }));
  std::vector<records::MediaHeader> heads;
  for (const Bytes& m : relay_.connection(0).binaries) {
    auto head = records::media_header_parse(m);
    ASSERT_TRUE(head);
    if (head->kind == records::MediaKind::kVoice) heads.push_back(*head);
  }
  ASSERT_EQ(heads.size(), talker_ticks.size());
  for (size_t i = 0; i < heads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(heads[i].seq, i);
    EXPECT_GE(heads[i].sent_us, talker_ticks[i].first);
    EXPECT_LE(heads[i].sent_us, talker_ticks[i].second);
  }

  for (auto* s : {talker.get(), listener.get()}) session_stop(*s);
  EXPECT_TRUE(session_wait_finished(*talker, 10s));
  EXPECT_TRUE(session_wait_finished(*listener, 10s));
}

}  // namespace
}  // namespace hv::session
