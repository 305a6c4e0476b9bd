// SFrame seal and open of a 150-byte voice frame and a 4 KB DAW frame, with
// and without the manifest bookkeeping around them (the outbox on the sending
// side, stream verification on the receiving side), beside OpenSSL's
// AES-128-GCM alone on the same frame; frames a second on one core.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>

#include "desktop/e2e/manifest.h"
#include "desktop/e2e/manifest_state.h"
#include "desktop/e2e/sframe.h"
#include "plugin/core/sframe/sframe.h"

namespace hv::e2e {
namespace {

constexpr uint64_t kEpoch = 1;
const SframeKid kKid = make_kid(kEpoch, 3, 2, 1);
const Bytes kAad(20, 0x11);

Secret32 base_secret() {
  Secret32 s;
  s.bytes.fill(0x42);
  return s;
}

void Seal(benchmark::State& state, bool bookkeeping) {
  SframeSender sender = *sframe_kid_sender(base_secret(), kKid);
  ManifestOutbox box = manifest_outbox_new(kEpoch, "session", Generation{});
  const Bytes plain(size_t(state.range(0)), 0x5a);
  Bytes out;
  out.reserve(plain.size() + 64);
  uint64_t n = 0;
  for (auto _ : state) {
    out.clear();
    auto sealed = sframe_seal(sender, kAad, plain, out);
    if (bookkeeping) {
      manifest_outbox_note_frame(box, sealed->kid, sealed->counter, sealed->digest);
      if (++n % 12 == 0) benchmark::DoNotOptimize(manifest_outbox_take(box));  // a 250 ms flush
    }
    benchmark::DoNotOptimize(out.data());
    if (sender.counter > 0xFFFFFF00u) sender.counter = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Open(benchmark::State& state, bool bookkeeping) {
  constexpr size_t kFrames = 1024;  // as many as stream verification keeps declared
  SframeSender sender = *sframe_kid_sender(base_secret(), kKid);
  const Bytes plain(size_t(state.range(0)), 0x5a);
  std::vector<Bytes> frames(kFrames);
  ManifestState verify = manifest_state_new();
  StreamManifest manifest;
  manifest.epoch = kEpoch;
  manifest.sender_leaf = kid_leaf(kKid);
  for (size_t i = 0; i < kFrames; ++i) {
    auto sealed = sframe_seal(sender, kAad, plain, frames[i]);
    if (i % 128 == 0) manifest.entries.push_back({kKid, i, {}});
    manifest.entries.back().digests.push_back(sealed->digest);
  }
  manifest_state_apply(verify, manifest, Instant{});

  SframeReceiver rx;
  LeafSet members;
  members.set(kid_leaf(kKid));
  sframe_receiver_add_epoch(rx, base_secret(), kEpoch, members, Instant{});
  Bytes out;
  size_t i = 0;
  for (auto _ : state) {
    auto opened = sframe_open(rx, frames[i], kAad, out);
    if (bookkeeping) {
      benchmark::DoNotOptimize(
          manifest_state_check_frame(verify, opened->kid, opened->counter, opened->digest, Instant{}));
    }
    if (++i == kFrames) {
      i = 0;
      sframe_receiver_set_window(rx, kKid, std::nullopt);
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Seal(benchmark::State& s) { Seal(s, false); }
void BM_SealWithManifest(benchmark::State& s) { Seal(s, true); }
void BM_Open(benchmark::State& s) { Open(s, false); }
void BM_OpenWithManifest(benchmark::State& s) { Open(s, true); }
BENCHMARK(BM_Seal)->Arg(150)->Arg(4096);
BENCHMARK(BM_SealWithManifest)->Arg(150)->Arg(4096);
BENCHMARK(BM_Open)->Arg(150)->Arg(4096);
BENCHMARK(BM_OpenWithManifest)->Arg(150)->Arg(4096);

// What a seal costs at least: one AES-128-GCM seal of the frame with OpenSSL,
// the key expanded once, a fresh nonce and the header and the frame's
// associated data as AAD, as the seal passes them.
void BM_AesGcmAlone(benchmark::State& state) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const uint8_t key[16] = {0x42};
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nullptr);
  const uint8_t header[6] = {0x9a, 0x01, 0x02, 0x03, 0x04, 0x05};  // a KID and a counter, as encoded
  const Bytes plain(size_t(state.range(0)), 0x5a);
  Bytes out(sizeof header + plain.size() + 16);
  uint8_t nonce[12] = {};
  uint64_t counter = 0;
  for (auto _ : state) {
    std::memcpy(nonce + 4, &counter, sizeof counter);
    ++counter;
    int len = 0, tail = 0;
    std::memcpy(out.data(), header, sizeof header);
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 1);
    EVP_CipherUpdate(ctx, nullptr, &len, header, int(sizeof header));
    EVP_CipherUpdate(ctx, nullptr, &len, kAad.data(), int(kAad.size()));
    EVP_CipherUpdate(ctx, out.data() + sizeof header, &len, plain.data(), int(plain.size()));
    EVP_CipherFinal_ex(ctx, out.data() + sizeof header + len, &tail);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + sizeof header + plain.size());
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGcmAlone)->Arg(150)->Arg(4096);

// The plug-in's primitives on its own DAW stream.
void BM_PluginSeal(benchmark::State& state) {
  const Secret32 daw = sframe_class_secret(base_secret(), 1);
  plugin::SFrame::SendContext tx;
  tx.init(daw.data(), kEpoch, 3, 1);
  const Bytes plain(size_t(state.range(0)), 0x5a);
  std::vector<uint8_t> out;
  uint64_t ctr;
  uint8_t fp[16];
  for (auto _ : state) {
    out.clear();
    tx.seal(kAad.data(), kAad.size(), plain.data(), plain.size(), out, ctr, fp);
    if (tx.counter > 0xFFFFFF00u) tx.counter = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PluginSeal)->Arg(150)->Arg(4096);

}  // namespace
}  // namespace hv::e2e

BENCHMARK_MAIN();
