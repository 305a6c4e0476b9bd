// Commit processing and message opening on a fixed three-member group: no
// crash and no change to the original group, whatever the bytes. With
// HV_MLS_WRITE_SEEDS set to a folder, writes genuine messages there as seeds.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "desktop/e2e/mls/src/crypto.h"
#include "desktop/e2e/mls/mls.h"

using namespace hv;
using namespace hv::mls;

namespace {

// Repeatable randomness, so that the seeds match the fixture on every run.
class CounterRandom final : public Random {
 public:
  void fill(MutableByteSpan out) override {
    size_t done = 0;
    while (done < out.size()) {
      const uint8_t c[8] = {uint8_t(n_ >> 56), uint8_t(n_ >> 48), uint8_t(n_ >> 40), uint8_t(n_ >> 32),
                            uint8_t(n_ >> 24), uint8_t(n_ >> 16), uint8_t(n_ >> 8), uint8_t(n_)};
      ++n_;
      const Bytes block = sha256(c);
      for (size_t i = 0; i < block.size() && done < out.size(); ++i) out[done++] = block[i];
    }
  }

 private:
  uint64_t n_ = 0;
};

ClientConfig config(const std::string& name, Random& random) {
  ClientConfig c;
  c.signing_seed = SecretBytes(32);
  random.fill(c.signing_seed.mutable_span());
  c.credential.identity.assign(name.begin(), name.end());
  c.extension_types = {0xF0B0, 0xF0B1};
  return c;
}

struct Fixture {
  std::optional<Group> alice;
  std::vector<Bytes> seeds;
};

Fixture make_fixture() {
  CounterRandom random;
  Fixture f;
  auto a = Group::create(config("alice", random), as_bytes("fuzz-group"), {{0xF0B0, {1}}}, {}, random);
  if (!a) std::abort();
  auto b = Group::join_external(config("bob", random), *a->group_info(), {}, std::nullopt, {}, random);
  if (!b || !a->process_commit(b->commit)) std::abort();
  auto c = Group::join_external(config("carol", random), *a->group_info(), {}, std::nullopt, {}, random);
  if (!c || !a->process_commit(c->commit) || !b->group.process_commit(c->commit)) std::abort();
  // Messages that alice has not seen yet: a path update, a removal, a join and an application message.
  f.seeds.push_back(*b->group.commit({{}, std::nullopt, {1, 2}}, random));
  f.seeds.push_back(*c->group.commit({{1}, std::nullopt, {}}, random));
  f.seeds.push_back(Group::join_external(config("dave", random), *a->group_info(), {}, std::nullopt, {}, random)->commit);
  f.seeds.push_back(*b->group.seal(as_bytes("hello"), {}, random));
  f.alice = std::move(*a);
  return f;
}

Fixture& fixture() {
  static Fixture f = make_fixture();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("HV_MLS_WRITE_SEEDS")) {
    // Each seed must be one the fixture accepts.
    const auto& seeds = fixture().seeds;
    for (size_t i = 0; i + 1 < seeds.size(); ++i) {
      Group copy = *fixture().alice;
      if (!copy.process_commit(seeds[i])) std::abort();
    }
    Group reader = *fixture().alice;
    if (!reader.open(seeds.back())) std::abort();
    int i = 0;
    for (const Bytes& s : fixture().seeds) {
      std::ofstream(std::string(dir) + "/seed-" + std::to_string(i++), std::ios::binary)
          .write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Group& alice = *fixture().alice;
  const ByteSpan input(data, size);
  Group copy = alice;
  (void)copy.process_commit(input);
  Group reader = alice;
  (void)reader.open(input);
  if (alice.epoch() != 2) std::abort();
  return 0;
}
