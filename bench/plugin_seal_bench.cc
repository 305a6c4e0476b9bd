// Sealing and opening one PCM sound frame with the plug-in's SFrame context,
// beside the library calls each frame makes: AES-128-GCM and SHA-256 straight
// from mbedTLS. The two-thread rows show the cost of the process-wide PSA
// lock when two engines seal at once.
#include <benchmark/benchmark.h>
#include <mbedtls/gcm.h>
#include <mbedtls/sha256.h>

#include <cstdint>
#include <vector>

#include "plugin/core/sframe/sframe.h"

namespace {

using namespace hv::plugin;

constexpr size_t kPcmFrame = 5760;
const uint8_t kSecret[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void BM_SealFrame(benchmark::State& state) {
  SFrame::SendContext tx;
  tx.init(kSecret, 1, uint32_t(state.thread_index()), 0);
  const std::vector<uint8_t> payload(kPcmFrame, 0x5a), aad(24, 0x48);
  std::vector<uint8_t> out;
  out.reserve(kPcmFrame + 64);
  uint64_t ctr;
  uint8_t fp[16];
  for (auto _ : state) {
    out.clear();
    if (tx.counter > 0xfffffff0u) tx.counter = 0;
    benchmark::DoNotOptimize(tx.seal(aad.data(), aad.size(), payload.data(), payload.size(), out, ctr, fp));
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kPcmFrame));
}
BENCHMARK(BM_SealFrame)->Threads(1)->Threads(2)->UseRealTime();

void BM_OpenFrame(benchmark::State& state) {
  SFrame::SendContext tx;
  SFrame::RecvContext rx;
  tx.init(kSecret, 1, uint32_t(state.thread_index()), 0);
  rx.init(kSecret, 1, uint32_t(state.thread_index()), 0);
  const std::vector<uint8_t> payload(kPcmFrame, 0x5a), aad(24, 0x48);
  std::vector<uint8_t> sealed, out;
  uint64_t ctr;
  uint8_t fp[16];
  tx.seal(aad.data(), aad.size(), payload.data(), payload.size(), sealed, ctr, fp);
  for (auto _ : state) {
    rx.windowValid = false;  // the same frame again, past the replay window
    benchmark::DoNotOptimize(rx.open(sealed.data(), sealed.size(), aad.data(), aad.size(), out, ctr, fp));
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kPcmFrame));
}
BENCHMARK(BM_OpenFrame)->Threads(1)->Threads(2)->UseRealTime();

// The library's own AES-128-GCM and SHA-256 over the same bytes.
void BM_MbedtlsGcmAndSha256(benchmark::State& state) {
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, kSecret, 128);
  const std::vector<uint8_t> payload(kPcmFrame, 0x5a), aad(28, 0x48);
  std::vector<uint8_t> out(kPcmFrame);
  uint8_t nonce[12] = {}, tag[16], hash[32];
  for (auto _ : state) {
    mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, payload.size(), nonce, 12, aad.data(), aad.size(),
                              payload.data(), out.data(), 16, tag);
    mbedtls_sha256_ret(out.data(), out.size(), hash, 0);
    benchmark::DoNotOptimize(hash);
  }
  mbedtls_gcm_free(&gcm);
  state.SetBytesProcessed(int64_t(state.iterations() * kPcmFrame));
}
BENCHMARK(BM_MbedtlsGcmAndSha256)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
