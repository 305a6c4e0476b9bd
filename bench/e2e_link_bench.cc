// One voice frame sealed and opened through two joined links (header copy,
// associated data, presence lookup, one lock each way) beside the same frame
// through their rooms' room_seal_frame and room_open_frame, in one run; and,
// in a room of 16, how long e2e_link_control_in holds the link's lock while
// it applies a commit, and how long e2e_link_seal_frame waits meanwhile.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "desktop/e2e/manifest.h"
#include "desktop/records/media_header.h"
#include "desktop/session/e2e_link/e2e_link.h"
#include "testing/e2e/e2e_relay_double.h"
#include "testing/e2e/test_signer.h"
#include "testing/e2e_link/idle_link_hooks.h"
#include "testing/temp_dir.h"

namespace hv::e2e {
namespace {

// Links in one room over the relay double.
struct LinkPair {
  explicit LinkPair(size_t n = 2) {
    for (size_t i = 0; i < n; ++i) devices.push_back(hv::testing::test_device(i + 1, static_cast<uint8_t>(i + 1)));
    join_all();
  }
  hv::testing::TempDir dir;
  hv::testing::TestSigner signer;
  hv::testing::E2eRelayDouble relay;
  std::vector<hv::testing::TestDevice> devices;
  std::vector<std::shared_ptr<E2eLink>> links;
  std::vector<uint32_t> peers;

  void join_all() {
    for (const auto& d : devices) {
      auto hooks = std::make_shared<hv::testing::FixedCredentialsHooks>();
      hooks->creds = E2eCredentials{.ticket = signer.ticket(d)};
      links.push_back(e2e_link_new({.sid = "S1", .data_dir = dir.path(), .hooks = hooks, .device_id = d.did,
                                    .device_seed = d.key.seed(), .pacer = std::make_shared<hv::testing::IdlePacer>()},
                                   signer.site_keys()));
    }
    for (size_t i = 0; i < links.size(); ++i) {
      peers.push_back(relay.connect(devices[i].uid));
      nlohmann::json e2e = nlohmann::json::object();
      if (relay.epoch()) e2e["epoch"] = *relay.epoch();
      send(i, links[i]->join({{"e2e", e2e}}, present()));
      for (size_t j = 0; j < i; ++j) links[j]->set_present(present());
      pump();
    }
  }
  std::vector<std::pair<uint32_t, int64_t>> present() const {
    std::vector<std::pair<uint32_t, int64_t>> out;
    for (size_t i = 0; i < peers.size(); ++i) out.emplace_back(peers[i], static_cast<int64_t>(devices[i].uid));
    return out;
  }
  void send(size_t i, const std::vector<Bytes>& messages) {
    for (const Bytes& m : messages) {
      const ByteSpan body = ByteSpan(m).subspan(records::kMediaHeaderLen);
      if (m[2] == 11) relay.control_from(peers[i], body);
      if (m[2] == 10) relay.app_from(peers[i], body);
    }
  }
  // Hands every member what the relay has for it; returns the longest
  // e2e_link_control_in of member `timed`.
  std::chrono::nanoseconds pump(size_t timed = SIZE_MAX) {
    std::chrono::nanoseconds longest{0};
    for (bool any = true; any;) {
      any = false;
      for (size_t i = 0; i < peers.size(); ++i) {
        for (auto& d : relay.take(peers[i])) {
          any = true;
          const uint8_t kind = d.kind == hv::testing::E2eRelayDouble::Kind::kControl ? 11 : 10;
          const Bytes m = media_message_build(kind, kind == 10 ? 2 : 0, d.bytes, d.from_peer);
          const auto start = std::chrono::steady_clock::now();
          auto in = links[i]->control_in(m);
          if (i == timed) longest = std::max(longest, std::chrono::steady_clock::now() - start);
          send(i, in.replies);
        }
      }
    }
    return longest;
  }
};

Bytes voice_message() {
  Bytes m;
  records::media_header_write(records::MediaHeader{.sent_us = 1, .seq = 1, .kind = records::MediaKind::kVoice}, m);
  m.resize(records::kMediaHeaderLen + 150, 0x5a);
  return m;
}

void BM_LinkSealOpen(benchmark::State& state) {
  LinkPair p;
  const Bytes voice = voice_message();
  for (auto _ : state) {
    auto sealed = e2e_link_seal_frame(*p.links[0], voice);
    (*sealed)[4] = static_cast<uint8_t>(p.peers[0]);
    const ByteSpan s(*sealed);
    benchmark::DoNotOptimize(e2e_link_open_media(*p.links[1], s.first(20), s.subspan(20)));
    MutexLock lock(p.links[0]->mu);
    if (p.links[0]->room->outbox) (void)manifest_outbox_take(*p.links[0]->room->outbox);  // published every 250 ms
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkSealOpen);

void BM_RoomSealOpen(benchmark::State& state) {
  LinkPair p;
  const Bytes voice = voice_message();
  const Bytes ad = media_header_bytes(voice);
  const ByteSpan payload = ByteSpan(voice).subspan(20);
  E2eLink& a = *p.links[0];
  E2eLink& b = *p.links[1];
  MutexLock la(a.mu);
  MutexLock lb(b.mu);
  for (auto _ : state) {
    auto sealed = room_seal_frame(*a.room, 2, payload, ad);
    benchmark::DoNotOptimize(room_open_frame(*b.room, 2, true, 1, ad, *sealed, b.clock.now()));
    if (a.room->outbox) (void)manifest_outbox_take(*a.room->outbox);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoomSealOpen);

// Each iteration one member takes a fresh ticket, which goes out as a commit;
// member 1 applies it while a voice thread seals on member 1 all along.
void BM_CommitLockHoldAt16(benchmark::State& state) {
  LinkPair p(16);
  const Bytes voice = voice_message();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> longest_seal_ns{0};
  std::thread voice_thread([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(e2e_link_seal_frame(*p.links[1], voice));
      const int64_t ns = (std::chrono::steady_clock::now() - start).count();
      if (ns > longest_seal_ns.load(std::memory_order_relaxed)) longest_seal_ns.store(ns, std::memory_order_relaxed);
      // The manifests of the sealed stream stay home: only the commit travels.
      MutexLock lock(p.links[1]->mu);
      if (p.links[1]->room && p.links[1]->room->outbox) (void)manifest_outbox_take(*p.links[1]->room->outbox);
    }
  });
  std::chrono::nanoseconds longest_hold{0};
  uint64_t round = 0;
  for (auto _ : state) {
    const size_t who = 2 + round % 14;
    {
      MutexLock lock(p.links[who]->channels->mu);
      p.links[who]->channels->refresh.emplace_back(
          0, p.signer.ticket(p.devices[who], {.iat = 2000 + ++round}));
    }
    p.send(who, p.links[who]->poll());
    const std::chrono::nanoseconds hold = p.pump(1);
    longest_hold = std::max(longest_hold, hold);
    state.SetIterationTime(std::chrono::duration<double>(hold).count());
  }
  stop = true;
  voice_thread.join();
  state.counters["longest_hold_us"] = std::chrono::duration<double, std::micro>(longest_hold).count();
  state.counters["longest_seal_us"] = static_cast<double>(longest_seal_ns.load()) / 1000.0;
  MutexLock lock(p.links[1]->mu);
  state.counters["epoch"] = static_cast<double>(room_daw_streams(*p.links[1]->room)->first);
}
BENCHMARK(BM_CommitLockHoldAt16)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hv::e2e

BENCHMARK_MAIN();
