// One voice frame sealed and opened through two joined links (header copy,
// associated data, presence lookup, one lock each way) beside the same frame
// through their rooms' room_seal_frame and room_open_frame, in one run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "desktop/e2e/link/e2e_link.h"
#include "desktop/e2e/manifest.h"
#include "desktop/records/media_header.h"
#include "testing/e2e/e2e_relay_double.h"
#include "testing/e2e/test_signer.h"
#include "testing/temp_dir.h"

namespace hv::e2e {
namespace {

struct Hooks final : E2eServiceHooks {
  std::optional<E2eCredentials> creds;
  std::optional<E2eCredentials> e2e_credentials() override { return creds; }
  std::optional<std::string> fetch_e2e_ticket() override { return std::nullopt; }
  std::optional<std::string> fetch_e2e_statement() override { return std::nullopt; }
  void report_removed(uint64_t, uint64_t) override {}
};

struct IdlePacer final : RefreshPacer {
  bool pause(Clock::Duration) override { return false; }
  void stop() override {}
};

// Two links in one room over the relay double.
struct LinkPair {
  hv::testing::TempDir dir;
  hv::testing::TestSigner signer;
  hv::testing::E2eRelayDouble relay;
  std::vector<hv::testing::TestDevice> devices{hv::testing::test_device(1, 1), hv::testing::test_device(2, 2)};
  std::vector<std::shared_ptr<E2eLink>> links;
  std::vector<uint32_t> peers;

  LinkPair() {
    for (const auto& d : devices) {
      auto hooks = std::make_shared<Hooks>();
      hooks->creds = E2eCredentials{.ticket = signer.ticket(d)};
      links.push_back(e2e_link_new({.sid = "S1", .data_dir = dir.path(), .hooks = hooks, .device_id = d.did,
                                    .device_seed = d.key.seed(), .pacer = std::make_shared<IdlePacer>()},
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
  void pump() {
    for (bool any = true; any;) {
      any = false;
      for (size_t i = 0; i < peers.size(); ++i) {
        for (auto& d : relay.take(peers[i])) {
          any = true;
          const uint8_t kind = d.kind == hv::testing::E2eRelayDouble::Kind::kControl ? 11 : 10;
          send(i, links[i]->control_in(media_message_build(kind, kind == 10 ? 2 : 0, d.bytes, d.from_peer)).replies);
        }
      }
    }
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

}  // namespace
}  // namespace hv::e2e

BENCHMARK_MAIN();
