// The room's costs beside the primitives under them, in one run: sealing and
// opening a 150-byte voice frame through the room (stream bookkeeping,
// member and peer checks, manifest records) against bare sframe_seal and
// sframe_open; and checking a one-removal commit through the room's rules
// (tickets, member table, evidence) against mls::Group::process_commit, at
// 16 and 64 leaves, with the room's ticket cache warm and cold.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/e2e/commit_rules.h"
#include "desktop/e2e/control.h"
#include "desktop/e2e/room.h"
#include "testing/e2e/test_signer.h"

namespace hv::e2e {
namespace {

// Measures the same work through the room and on the primitive below it, so that the difference is
// what the room adds. Pair brings two rooms into one epoch for the frame runs, where a seals and b
// opens. Commit grows a group and keeps a receiver together with a commit it has not yet applied.
// The tickets all come from this one signer, and its site keys are what the rooms and groups are
// given to check them.
const hv::testing::TestSigner& signer() {
  static const hv::testing::TestSigner s;
  return s;
}

E2eRoom make_room(const hv::testing::TestDevice& d) {
  RoomConfig c{.sid = "S1", .own_uid = d.uid, .own_did = d.did, .keys = signer().site_keys(), .room_cap = 32,
               .random = &SystemRandom::instance()};
  return std::move(*room_new(c, d.key, signer().ticket(d)));
}

// Two rooms in one epoch: a sends, b receives.
struct Pair {
  std::vector<hv::testing::TestDevice> devices{hv::testing::test_device(1, 1), hv::testing::test_device(2, 2)};
  E2eRoom a = make_room(devices[0]);
  E2eRoom b = make_room(devices[1]);
  Pair() {
    const Instant now{};
    (void)room_start_group(a, now);
    // b builds the commit that brings it in from a's exported group info. Both rooms, a included,
    // then take in the same encoded bytes, which puts them in one epoch.
    auto commit = room_check_group_info(b.mls, *room_export_group_info(a.mls), SystemRandom::instance());
    const Bytes echo = control_encode(kOpHandshake, 0, *commit);
    (void)room_control_in(a, echo, now);
    (void)room_control_in(b, echo, now);
  }
};

const Bytes kHeader(12, 0x11);
const Bytes kVoice(150, 0x5a);

void BM_RoomSealFrame(benchmark::State& state) {
  Pair p;
  for (auto _ : state) {
    benchmark::DoNotOptimize(room_seal_frame(p.a, 1, kVoice, kHeader));
    // Starting over just below the 32-bit maximum keeps a long run from reaching the end of the
    // counter's range.
    if (p.a.class_senders.at(1).counter > 0xFFFFFF00u) p.a.class_senders.at(1).counter = 0;
    if (p.a.outbox) (void)manifest_outbox_take(*p.a.outbox);  // published every 250 ms
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SframeSeal(benchmark::State& state) {
  Pair p;
  SframeSender sender = *sframe_kid_sender(p.a.epoch_secret->first, make_kid(p.a.epoch_secret->second, 0, 1, 1));
  Bytes out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(sframe_seal(sender, kHeader, kVoice, out));
    if (sender.counter > 0xFFFFFF00u) sender.counter = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

template <bool kThroughRoom>
void Open(benchmark::State& state) {
  constexpr size_t kFrames = 1024;
  Pair p;
  std::vector<Bytes> frames;
  for (size_t i = 0; i < kFrames; ++i) frames.push_back(*room_seal_frame(p.a, 1, kVoice, kHeader));
  const SframeKid kid = p.a.class_senders.at(1).kid;
  Bytes plain;
  size_t i = 0;
  for (auto _ : state) {
    if constexpr (kThroughRoom) {
      benchmark::DoNotOptimize(room_open_frame(p.b, 1, true, 1, kHeader, frames[i], Instant{}));
    } else {
      benchmark::DoNotOptimize(sframe_open(p.b.key_ring, frames[i], kHeader, plain));
    }
    // The 1,024 frames were sealed before timing and are used in a circle. After frame 1023 the
    // receive window for their key is cleared, because otherwise frame 0 would come back as a
    // replay; the manifest state starts afresh with it. Both versions do this at the same
    // interval.
    if (++i == kFrames) {
      i = 0;
      sframe_receiver_set_window(p.b.key_ring, kid, std::nullopt);
      p.b.manifests = manifest_state_new();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RoomOpenFrame(benchmark::State& s) { Open<true>(s); }
void BM_SframeOpen(benchmark::State& s) { Open<false>(s); }

// n leaves of n / 2 users with two devices each. Only the creator (the
// committer) and the last joiner (the receiver) follow every epoch.
struct Commit {
  std::optional<RoomGroup> creator, receiver;
  Bytes commit;
  explicit Commit(int n) {
    Random& random = SystemRandom::instance();
    auto setup = [&](int i) {
      // Leaves 0 and 1 belong to user 1, leaves 2 and 3 to user 2; with n = 16 the last leaf, 15,
      // belongs to user 8.
      const auto d = hv::testing::test_device(uint64_t(i / 2 + 1), uint8_t(i + 1));
      return std::move(*room_setup_identity(d.key, d.uid, d.did, signer().ticket(d), signer().site_keys(), "app"));
    };
    creator = setup(0);
    (void)room_create_group(*creator, {1}, 32, random);
    for (int i = 1; i < n; ++i) {
      RoomGroup joiner = setup(i);
      // Each joiner commits itself in from the creator's current group, so the creator must apply
      // that commit before the next turn exports again. The last joiner is kept because it enters
      // when all n leaves are present; n must be at least 2, or receiver stays empty.
      auto c = room_check_group_info(joiner, *room_export_group_info(*creator), random);
      (void)room_check_commit(*creator, *c);
      (void)room_check_commit(joiner, *c);
      if (i == n - 1) receiver = std::move(joiner);
    }
    commit = *room_commit_removals(*creator, {}, {.pres = {1}}, random);  // presence, by the elected remover
  }
};

// Building a fixture takes n - 1 joins, so each size is built once and shared by the commit
// benchmarks. It is returned const: a run has to copy what it changes.
const Commit& commit_fixture(int n) {
  static std::map<int, std::unique_ptr<Commit>> fixtures;
  auto& f = fixtures[n];
  if (!f) f = std::make_unique<Commit>(n);
  return *f;
}

template <int kWarmTickets>
void BM_RoomCheckCommit(benchmark::State& state) {
  const Commit& f = commit_fixture(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    // Applying the commit moves a group to the next epoch, where the same commit no longer fits,
    // so each iteration starts from a new copy, made off the clock.
    RoomGroup room = *f.receiver;
    if (!kWarmTickets) room.tickets = TicketCache{};
    state.ResumeTiming();
    CheckOutcome out = room_check_commit(room, f.commit);
    if (out.kind != CheckOutcome::Kind::kApplied) state.SkipWithError("commit refused");
  }
}

void BM_ProcessCommit(benchmark::State& state) {
  const Commit& f = commit_fixture(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    // Copies just the MLS group inside the receiver and feeds it the same commit bytes, which
    // leaves the room's own rules out of the time.
    mls::Group group = *f.receiver->group;
    state.ResumeTiming();
    if (!group.process_commit(f.commit)) state.SkipWithError("commit refused");
  }
}

BENCHMARK(BM_RoomSealFrame);
BENCHMARK(BM_SframeSeal);
BENCHMARK(BM_RoomOpenFrame);
BENCHMARK(BM_SframeOpen);
BENCHMARK(BM_ProcessCommit)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoomCheckCommit<1>)->Name("BM_RoomCheckCommit")->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoomCheckCommit<0>)->Name("BM_RoomCheckCommitColdTickets")->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hv::e2e

BENCHMARK_MAIN();
