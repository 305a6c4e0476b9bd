// Links of several members over the room's relay double on a fake clock: the
// fixture plays the session engine's part (welcome, presence, the relay's
// sends and deliveries as media messages) and pumps until nothing is left.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/records/media_header.h"
#include "desktop/session/e2e_link/e2e_link.h"
#include "testing/e2e/e2e_relay_double.h"
#include "testing/e2e/test_signer.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace hv::e2e::testing_link {

using namespace std::chrono_literals;

// The service as the shell's hooks give it: fixed credentials, counted calls.
class FakeHooks final : public E2eServiceHooks {
 public:
  // The refresh thread calls into the hooks too, so each method takes the mutex before touching
  // the fields.
  std::optional<E2eCredentials> e2e_credentials() override {
    std::lock_guard lock(mu);
    return creds;
  }
  std::optional<std::string> fetch_e2e_ticket() override {
    std::lock_guard lock(mu);
    // Counted even when there is nothing to return, so a test can tell a fetch that gave nothing
    // from one that was never made.
    ++ticket_fetches;
    return fetched_ticket;
  }
  std::optional<std::string> fetch_e2e_statement() override {
    std::lock_guard lock(mu);
    ++statement_fetches;
    return fetched_statement;
  }
  void report_removed(uint64_t uid, uint64_t epoch) override {
    std::lock_guard lock(mu);
    removed.emplace_back(uid, epoch);
  }

  std::mutex mu;
  std::optional<E2eCredentials> creds;
  // Left unset, the fetch gives nothing and the refresh pass queues no ticket.
  std::optional<std::string> fetched_ticket;
  std::optional<std::string> fetched_statement;
  int ticket_fetches = 0;
  int statement_fetches = 0;
  std::vector<std::pair<uint64_t, uint64_t>> removed;
};

// A pacer whose pauses end only when the test lets one pass.
class ManualPacer final : public RefreshPacer {
 public:
  // The duration is ignored: passes are paced by allow(), not by real or fake time.
  bool pause(Clock::Duration) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopped_ || allowed_ > 0; });
    // Stopping wins over passes still allowed: after allow(3) and stop(), a waiting thread gets
    // false and runs none of them.
    if (stopped_) return false;
    --allowed_;
    return true;
  }
  void stop() override {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    // Notified after the lock is released, so the woken thread can take it at once. The flag was
    // set under the lock, so a thread about to wait sees it in the predicate.
    cv_.notify_all();
  }
  void allow(int passes) {
    {
      std::lock_guard lock(mu_);
      // Adds to what is left: allow(2) followed by allow(1) lets three passes through.
      allowed_ += passes;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int allowed_ = 0;
  bool stopped_ = false;
};

struct LinkPeer {
  hv::testing::TestDevice device;
  std::shared_ptr<FakeHooks> hooks = std::make_shared<FakeHooks>();
  std::shared_ptr<ManualPacer> pacer = std::make_shared<ManualPacer>();
  std::shared_ptr<E2eLink> link;
  // Zero means not connected; the helpers below skip such peers.
  uint32_t peer = 0;
  std::vector<Bytes> delivered;  // what the link handed the session
};

inline Bytes voice_message(uint32_t seq, std::string_view body) {
  Bytes m;
  // Written with peer 0 and a fixed send time, as an unsealed message before the relay has touched
  // it.
  records::media_header_write(records::MediaHeader{.sent_us = 99, .peer = 0, .seq = seq, .kind = records::MediaKind::kVoice}, m);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

inline void set_source_peer(Bytes& m, uint32_t peer) {
  // Little-endian into header bytes 4 to 7: peer 513 becomes 01 02 00 00.
  for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<uint8_t>(peer >> (8 * i));
}

class LinkNet : public ::testing::Test {
 protected:
  LinkPeer& add(uint64_t uid, uint8_t seed) {
    // Held by pointer so the returned reference stays valid when later additions grow the vector.
    peers_.push_back(std::make_unique<LinkPeer>());
    LinkPeer& p = *peers_.back();
    p.device = hv::testing::test_device(uid, seed);
    // A good ticket and required protection, so a join on welcome() ends encrypted unless the test
    // changes the credentials.
    p.hooks->creds = E2eCredentials{.ticket = signer_.ticket(p.device), .statement = std::nullopt, .required = true};
    // One directory per user keeps the pins of one member out of another's link. Adding the same
    // user twice would share them.
    const auto dir = dir_.path() / std::to_string(uid);
    std::filesystem::create_directories(dir);
    p.link = e2e_link_new(E2eLinkParams{.sid = "S1",
                                        .app = "app " + std::to_string(uid),
                                        .data_dir = dir,
                                        .hooks = p.hooks,
                                        .device_id = p.device.did,
                                        .device_seed = p.device.key.seed(),
                                        .clock = &clock_,
                                        .pacer = p.pacer},
                          signer_.site_keys());
    return p;
  }
  std::vector<std::pair<uint32_t, int64_t>> members() const {
    std::vector<std::pair<uint32_t, int64_t>> out;
    for (const auto& p : peers_) {
      // Members that were added but not connected are left out, as the relay wouldn't list them.
      if (p->peer) out.emplace_back(p->peer, static_cast<int64_t>(p->device.uid));
    }
    return out;
  }
  nlohmann::json welcome() const {
    nlohmann::json e2e = nlohmann::json::object();
    // Before the relay has an epoch the object is empty, which still tells the link that the relay
    // supports encryption.
    if (relay_.epoch()) e2e["epoch"] = *relay_.epoch();
    return {{"t", "welcome"}, {"e2e", e2e}};
  }
  // Connects and joins, as the engine does on the welcome; everyone learns the new peer list.
  void connect(LinkPeer& p) {
    // Assigned before members() runs, so the new member finds itself in the list it joins with.
    p.peer = relay_.connect(p.device.uid);
    send(p, p.link->join(welcome(), members()));
    for (auto& q : peers_) {
      // The new member is skipped because its join already carried the list.
      if (q->peer && q.get() != &p) q->link->set_present(members());
    }
    pump();
  }
  void disconnect(LinkPeer& p) {
    relay_.disconnect(p.peer);
    // Cleared before the loop, so the remaining members get a list without the one that left.
    p.peer = 0;
    for (auto& q : peers_) {
      if (q->peer) q->link->set_present(members());
    }
    pump();
  }
  // What a link sends, as the relay takes it.
  void send(LinkPeer& p, const std::vector<Bytes>& messages) {
    for (const Bytes& m : messages) {
      // A fatal assertion returns from the function, which is why send() returns void.
      ASSERT_GE(m.size(), records::kMediaHeaderLen);
      sent_kinds_.emplace_back(m[2], m[3]);
      const ByteSpan body = ByteSpan(m).subspan(records::kMediaHeaderLen);
      if (m[2] == 11) relay_.control_from(p.peer, body);
      // Application data goes on only with the sealed flag set. Other messages are recorded in
      // sent_kinds_ but not passed to the relay.
      if (m[2] == 10 && (m[3] & 2)) relay_.app_from(p.peer, body);
    }
  }
  void deliver(LinkPeer& p, Bytes message) {
    session::E2eInbound in = p.link->control_in(std::move(message));
    for (Bytes& f : in.frames) p.delivered.push_back(std::move(f));
    // Replies go straight back to the relay, where a later take in pump() picks them up.
    send(p, in.replies);
  }
  void pump() {
    // The limit turns links that keep answering each other into a test failure instead of a hang.
    for (int round = 0; round < 1000; ++round) {
      bool any = false;
      for (auto& p : peers_) {
        if (!p->peer) continue;
        for (auto& d : relay_.take(p->peer)) {
          any = true;
          if (d.kind == hv::testing::E2eRelayDouble::Kind::kControl) {
            deliver(*p, media_message_build(11, 0, d.bytes));
          } else if (d.kind == hv::testing::E2eRelayDouble::Kind::kApp) {
            // Application data carries the sender's peer, which the link copies into what it
            // delivers. Control messages above leave it at the default.
            deliver(*p, media_message_build(10, 2, d.bytes, d.from_peer));
          }
        }
      }
      if (!any) return;
    }
    ADD_FAILURE() << "the relay never went quiet";
  }
  // The engine's 50 ms tick for `d`.
  void advance(Clock::Duration d) {
    // Moves in whole steps, rounding up: 120 ms runs at 0, 50 and 100, so the clock advances 150
    // ms.
    for (Clock::Duration done{}; done < d; done += 50ms) {
      clock_.advance(50ms);
      for (auto& p : peers_) {
        if (p->peer) send(*p, p->link->poll());
      }
      // Pumped after each step, so answers arrive at the same fake time as the tick that caused
      // them.
      pump();
    }
  }
  // A voice message sealed by `from`, as the relay hands it on.
  std::optional<Bytes> relayed_voice(LinkPeer& from, uint32_t seq, std::string_view body) {
    auto sealed = from.link->seal_frame(voice_message(seq, body));
    // A link without a room seals nothing, which the tests read as proof that the room is gone.
    if (!sealed) return std::nullopt;
    sent_kinds_.emplace_back((*sealed)[2], (*sealed)[3]);
    // Written after sealing, as the relay does. Opening still works because the authenticated
    // header has these bytes zeroed.
    set_source_peer(*sealed, from.peer);
    return sealed;
  }

  // Declared before peers_ and so destroyed after it: the links hold a plain pointer to this
  // clock.
  hv::testing::FakeClock clock_;
  hv::testing::E2eRelayDouble relay_;
  hv::testing::TestSigner signer_;
  hv::testing::TempDir dir_;
  std::vector<std::unique_ptr<LinkPeer>> peers_;
  std::vector<std::pair<uint8_t, uint8_t>> sent_kinds_;  // (kind, flags) of everything sent
};

// Two members, 1 and 2, joined encrypted.
class FilterNet : public LinkNet {
 protected:
  void SetUp() override {
    a_ = &add(1, 1);
    b_ = &add(2, 2);
    connect(*a_);
    connect(*b_);
    // A fatal failure in SetUp keeps the test body from running, so filter tests never start on a
    // half-joined pair.
    ASSERT_EQ(a_->link->ui_state().state, "encrypted");
    ASSERT_EQ(b_->link->ui_state().state, "encrypted");
  }
  // Points into peers_, which owns the member; it is set in SetUp.
  LinkPeer* a_ = nullptr;
  LinkPeer* b_ = nullptr;
};

}  // namespace hv::e2e::testing_link
