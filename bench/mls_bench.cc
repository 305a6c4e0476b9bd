// Group operations at 16 and 64 members: external-commit join, commit
// processing (on a copy, as callers do), GroupInfo export, and application
// message seal and open.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "desktop/e2e/mls/mls.h"

namespace hv::mls {
namespace {

// Every call draws a new random seed, so two calls with the same number share a name but not a
// key.
ClientConfig config(int i) {
  ClientConfig c;
  c.signing_seed = SecretBytes(32);
  SystemRandom::instance().fill(c.signing_seed.mutable_span());
  const std::string name = "member-" + std::to_string(i);
  c.credential.identity.assign(name.begin(), name.end());
  // The same two types that fixture attaches; MLS expects members to declare the extension types
  // in use.
  c.extension_types = {0xF0B0, 0xF0B1};
  return c;
}

// Two members that track every epoch of a group of `n`; the other joiners'
// states are dropped once they have joined.
struct Fixture {
  std::optional<Group> creator;
  std::optional<Group> second;
};

// Groups are built once per size, outside any timed loop. A map keeps its elements in place, so
// returned references outlive later insertions; callers copy a group before changing it.
const Fixture& fixture(int n) {
  static std::map<int, Fixture> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  Random& random = SystemRandom::instance();
  Fixture f;
  f.creator = *Group::create(config(0), as_bytes("bench-group"), {{0xF0B0, Bytes(100, 1)}},
                             {{0xF0B1, Bytes(600, 2)}}, random);
  for (int i = 1; i < n; ++i) {
    // Each join starts from the creator's current GroupInfo, so the creator must process this
    // commit before the next round. For n = 16 there are 15 joins.
    auto join = Group::join_external(config(i), *f.creator->group_info(), {{0xF0B1, Bytes(600, 2)}},
                                     std::nullopt, {}, random);
    (void)f.creator->process_commit(join->commit);
    // The first joiner (i = 1) is kept, already in the epoch its own commit created; from i = 2 on
    // it follows the others' commits. The benchmarks that use second therefore need n of at least
    // 2.
    if (f.second) {
      (void)f.second->process_commit(join->commit);
    } else {
      f.second = std::move(join->group);
    }
  }
  return cache.emplace(n, std::move(f)).first->second;
}

void BM_ExternalJoin(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  const Bytes info = *f.creator->group_info();
  // 1000 lies outside the numbers used in the fixture, so the joiner's name is new to the group.
  // Joining leaves the creator's state as it was, so one GroupInfo serves all iterations.
  const ClientConfig joiner = config(1000);
  for (auto _ : state) {
    auto join = Group::join_external(joiner, info, {}, std::nullopt, {}, SystemRandom::instance());
    benchmark::DoNotOptimize(join);
  }
}
BENCHMARK(BM_ExternalJoin)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_ProcessCommit(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  // Works on a copy, so the cached group stays in the epoch it shares with the creator.
  Group committer = *f.second;
  const Bytes commit = *committer.commit({}, SystemRandom::instance());
  for (auto _ : state) {
    // Processing moves a group to the next epoch, where the same commit no longer fits, so each
    // iteration starts from a new copy and its cost is included.
    Group copy = *f.creator;
    auto r = copy.process_commit(commit);
    if (!r) state.SkipWithError("commit refused");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ProcessCommit)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_GroupInfoExport(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(f.creator->group_info());
}
BENCHMARK(BM_GroupInfoExport)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_SealApplication(benchmark::State& state) {
  // Sealing advances the sender's ratchet, so it is done on a copy. The benchmark argument is the
  // payload size here; the group always has 16 members.
  Group sender = *fixture(16).creator;
  const Bytes payload(static_cast<size_t>(state.range(0)), 7);
  for (auto _ : state) benchmark::DoNotOptimize(sender.seal(payload, {}, SystemRandom::instance()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealApplication)->Arg(100)->Arg(4096)->Unit(benchmark::kMicrosecond);

// One seal by one member and one open by another, per iteration.
void BM_SealAndOpenApplication(benchmark::State& state) {
  Group sender = *fixture(16).creator;
  // Both copies start in the same epoch and see each message once and in order, so their ratchets
  // advance together.
  Group receiver = *fixture(16).second;
  const Bytes payload(static_cast<size_t>(state.range(0)), 7);
  for (auto _ : state) {
    auto sealed = sender.seal(payload, {}, SystemRandom::instance());
    auto opened = receiver.open(*sealed);
    if (!opened) state.SkipWithError("message refused");
    benchmark::DoNotOptimize(opened);
  }
  // Payload bytes are counted once per iteration, although each is both sealed and opened.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealAndOpenApplication)->Arg(100)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hv::mls
BENCHMARK_MAIN();
