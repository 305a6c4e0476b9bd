// The engine's work per 20 ms block in an end-to-end session, each beside the
// library calls it makes: the send step (encode, frame, seal, store) beside
// the codec, AES-128-GCM and SHA-256 straight from their libraries, and the
// receive step (open, jitter-buffer push and pull with its decode, ring)
// beside the decrypt, SHA-256 and decode alone. Codec 0 is PCM (no codec
// library), 2 Opus. Then sealing and opening one frame through the key
// store, on one thread (the PSA lock free) and on two (two engines
// contending for it).
#include <benchmark/benchmark.h>
#include <mbedtls/gcm.h>
#include <mbedtls/sha256.h>
#include <opus/opus.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "plugin/core/codec.h"
#include "plugin/core/keys/e2e_keys.h"
#include "plugin/core/frame_header.h"
#include "plugin/core/jitter_buffer.h"
#include "plugin/core/spsc_ring.h"
#include "plugin/core/keys/tests/e2e_keys_peer.h"

namespace {
using namespace hv;
using namespace hv::plugin;

// 64 blocks of 20 ms are 1.28 s of sound, which the loops go round, so that Opus does not meet the
// same block every time.
constexpr size_t kMusicBlocks = 64;
constexpr int kReceiveFrames = 3000;  // a minute of frames, each opened once

// Sender and receiver are given this same statement. It makes the store leaf 2 and also lists leaf
// 2 under uid 5, which is why the receive benchmarks open the frames as coming from 5.
const std::string kStatement = R"({"t":"keys","required":true,"epoch":3,"daw":")" + std::string(64, '7') +
                               R"(","prev":null,"leaf":2,"inst":1,"send":true,"leaves":{"5":[2]}})";

const std::vector<std::vector<float>>& music() {
  // Built on the first call only; after that every caller reads the same blocks.
  static const auto blocks = [] {
    std::vector<std::vector<float>> out(kMusicBlocks, std::vector<float>(kBlockSamples));
    uint32_t noise = 1;
    for (size_t b = 0; b < kMusicBlocks; ++b) {
      for (size_t i = 0; i < kBlockFrames; ++i) {
        // Time counts on from block to block, so the tones have no jump at a block edge: block 1
        // starts at 960 / 48000 = 0.02 s.
        const double t = double(b * kBlockFrames + i) / 48000.0;
        // The unsigned product wraps, so the noise is the same in every run. The upper 24 bits
        // give a value from -0.5 to 0.5, which the factor 0.02 below brings down to at most 0.01.
        noise = noise * 1664525u + 1013904223u;
        const float n = float(noise >> 8) / float(1 << 24) - 0.5f;
        // Left and right get different tones and the noise with opposite signs, so the two
        // channels are never just copies for a stereo codec. The peak stays near 0.41, well below
        // clipping.
        out[b][2 * i] = float(0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1760 * t)) + 0.02f * n;
        out[b][2 * i + 1] = float(0.3 * std::sin(2 * M_PI * 330 * t)) - 0.02f * n;
      }
    }
    return out;
  }();
  return blocks;
}

// Sending and receiving stores differ only in the send mode; the statement they handle is the
// same, so one can open what the other sealed.
std::unique_ptr<E2eKeys> keyedStore(bool send) {
  auto keys = std::make_unique<E2eKeys>();
  E2eKeysTestPeer::setSendMode(*keys, send);
  keys->handleMessage(kStatement);
  return keys;
}

FrameHeader headerFor(CodecId codec, uint32_t seq) {
  // The position is in sample frames, so seq 3 starts at 2880. Widening before the multiplication
  // keeps it from wrapping at 32 bits, which would come after about a day of blocks.
  return {codec, 0, 9, seq, uint64_t(seq) * kBlockFrames, uint16_t(kBlockFrames), 2};
}

// --- Send step --------------------------------------------------------------

void BM_SendStep(benchmark::State& state) {
  const auto codec = CodecId(state.range(0));
  auto encoder = makeEncoder(codec, kOpusDefaultBitrate);
  auto keys = keyedStore(true);
  // The buffers live outside the loop so that their memory can be reused from block to block.
  EncodedFrame encoded;
  std::vector<uint8_t> frame, sealed;
  std::deque<std::string> store;
  uint32_t seq = 0;
  for (auto _ : state) {
    bool produced = false;
    encoder->encode(music()[seq % kMusicBlocks].data(), encoded, produced);
    writeFrameHeader(headerFor(codec, seq), encoded.bytes.data(), encoded.bytes.size(), frame);
    // A refusal marks the run as failed, so that the time of a refused seal is not taken for that
    // of a real one.
    if (!keys->sealFrame(frame, sealed)) state.SkipWithError("seal refused");
    // The resend store reuses its oldest entry; the client gets its own copy.
    std::string entry;
    // 75 entries are 1.5 s of blocks. Moving the oldest string out keeps its memory, so once the
    // store is full the assign below need not allocate for frames of equal size.
    if (store.size() >= 75) {
      entry = std::move(store.front());
      store.pop_front();
    }
    entry.assign(sealed.begin(), sealed.end());
    store.push_back(std::move(entry));
    std::string toClient(sealed.begin(), sealed.end());
    benchmark::DoNotOptimize(toClient.data());
    ++seq;
    // Takes the reports every 256 blocks, about 5 s of audio, and drops them. This runs inside the
    // timed loop, so its cost is spread over the blocks.
    if (seq % 256 == 0) {
      std::vector<std::string> tx, rx;
      keys->takeReports(tx, rx);
    }
  }
}
BENCHMARK(BM_SendStep)->ArgName("codec")->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

// Stereo at 48 kHz with the bitrate that makeEncoder gets above, so that both sides do comparable
// codec work. The caller destroys the encoder.
OpusEncoder* rawOpusEncoder() {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(kOpusDefaultBitrate));
  return enc;
}

void BM_SendLibraryCalls(benchmark::State& state) {
  const auto codec = CodecId(state.range(0));
  OpusEncoder* enc = codec == CodecId::kOpus ? rawOpusEncoder() : nullptr;
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  // Key and nonce stay fixed: the time of AES-GCM depends on the length, not on their values, and
  // the output is thrown away.
  const uint8_t key[16] = {7};
  mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 128);
  std::vector<uint8_t> payload(5760, 0x5A), out(5760);
  uint8_t nonce[12] = {}, aad[29] = {}, tag[16], hash[32];
  size_t n = 0;
  for (auto _ : state) {
    // PCM seals the full 5760 bytes, 960 frames of two 3-byte samples; Opus replaces the length
    // with that of the packet just encoded.
    size_t len = payload.size();
    if (enc != nullptr) {
      len = size_t(opus_encode_float(enc, music()[n % kMusicBlocks].data(), int(kBlockFrames), payload.data(),
                                     int(kMaxOpusPacketLen)));
    }
    mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, len, nonce, 12, aad, sizeof aad, payload.data(),
                              out.data(), 16, tag);
    // The last argument 0 selects SHA-256 rather than SHA-224.
    mbedtls_sha256_ret(out.data(), len, hash, 0);
    benchmark::DoNotOptimize(hash);
    ++n;
  }
  mbedtls_gcm_free(&gcm);
  if (enc != nullptr) opus_encoder_destroy(enc);
}
BENCHMARK(BM_SendLibraryCalls)->ArgName("codec")->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

// --- Receive step -----------------------------------------------------------

// A minute of consecutive sealed frames from the host (uid 5).
std::vector<std::string> sealedStream(CodecId codec) {
  // Runs before the timed loop, so encoding and sealing do not count towards the receive step.
  // Sequence numbers run from 0 without a gap.
  auto encoder = makeEncoder(codec, kOpusDefaultBitrate);
  auto keys = keyedStore(true);
  EncodedFrame encoded;
  std::vector<uint8_t> frame, sealed;
  std::vector<std::string> out;
  for (uint32_t seq = 0; seq < uint32_t(kReceiveFrames); ++seq) {
    bool produced = false;
    encoder->encode(music()[seq % kMusicBlocks].data(), encoded, produced);
    writeFrameHeader(headerFor(codec, seq), encoded.bytes.data(), encoded.bytes.size(), frame);
    keys->sealFrame(frame, sealed);
    out.emplace_back(sealed.begin(), sealed.end());
  }
  return out;
}

void BM_ReceiveStep(benchmark::State& state) {
  const auto codec = CodecId(state.range(0));
  const std::vector<std::string> frames = sealedStream(codec);
  auto keys = keyedStore(false);
  JitterBuffer jitter;
  SpscRing ring(192001);
  std::vector<float> block(kBlockSamples);
  std::vector<std::string> opened;
  double now = 0;
  size_t n = 0;
  for (auto _ : state) {
    // The store reuses `opened` between calls, so only the first `count` entries belong to this
    // frame, whatever the size of the vector.
    const size_t count = keys->openFramesInto(frames[n++], 5, now, opened);
    for (size_t i = 0; i < count; ++i) {
      jitter.push(reinterpret_cast<const uint8_t*>(opened[i].data()), opened[i].size(), now);
    }
    const size_t got = jitter.pull(block.data(), now);
    // Nothing reads the ring here, so it is discarded when the next block would not fit. `got`
    // counts stereo frames: 960 of them are 1920 floats.
    if (ring.freeSpace() < 2 * got + 1) ring.discard();
    ring.write(block.data(), 2 * got);
    // Each frame arrives exactly 20 ms after the last, so the jitter buffer sees an even stream.
    now += 20;
    if (n % 256 == 0) {
      std::vector<std::string> tx, rx;
      keys->takeReports(tx, rx);
    }
  }
  // Shows whether the time covers real work: a count below the 3000 frames means that some were
  // not delivered.
  state.counters["delivered"] = double(keys->status().delivered);
}
// The fixed iteration count matches the number of sealed frames; one more would index past the
// end. Each repetition runs the function afresh, with new stores and frames, and only the
// aggregates are printed.
BENCHMARK(BM_ReceiveStep)->ArgName("codec")->Arg(0)->Arg(2)->Iterations(kReceiveFrames)->Repetitions(5)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_ReceiveLibraryCalls(benchmark::State& state) {
  const auto codec = CodecId(state.range(0));
  std::vector<std::vector<uint8_t>> packets;
  OpusDecoder* dec = nullptr;
  if (codec == CodecId::kOpus) {
    OpusEncoder* enc = rawOpusEncoder();
    for (size_t b = 0; b < kMusicBlocks; ++b) {
      std::vector<uint8_t> p(kMaxOpusPacketLen);
      // The encoder returns the packet's length, and the buffer shrinks to it, so its size is what
      // gets sealed.
      p.resize(size_t(opus_encode_float(enc, music()[b].data(), int(kBlockFrames), p.data(), int(p.size()))));
      packets.push_back(std::move(p));
    }
    opus_encoder_destroy(enc);
    int err = 0;
    dec = opus_decoder_create(48000, 2, &err);
  } else {
    packets.assign(1, std::vector<uint8_t>(5760, 0x5A));
  }
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  const uint8_t key[16] = {7};
  mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 128);
  // Ciphertext and tag of each packet, so that every decrypt authenticates.
  std::vector<std::vector<uint8_t>> sealed;
  uint8_t nonce[12] = {}, aad[29] = {}, hash[32];
  for (const auto& p : packets) {
    // The 16 extra bytes hold the tag behind the ciphertext: a PCM packet of 5760 bytes becomes
    // 5776.
    std::vector<uint8_t> c(p.size() + 16);
    mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, p.size(), nonce, 12, aad, sizeof aad, p.data(), c.data(),
                              16, c.data() + p.size());
    sealed.push_back(std::move(c));
  }
  std::vector<uint8_t> plain(5760);
  std::vector<float> pcm(kBlockSamples);
  size_t n = 0;
  for (auto _ : state) {
    // Unlike the key store benchmarks, this one may open a packet again and again, so it goes
    // round the list and needs no fixed iteration count.
    const auto& c = sealed[n++ % sealed.size()];
    const size_t len = c.size() - 16;
    mbedtls_sha256_ret(c.data(), c.size(), hash, 0);
    if (mbedtls_gcm_auth_decrypt(&gcm, len, nonce, 12, aad, sizeof aad, c.data() + len, 16, c.data(), plain.data()) !=
        0) {
      state.SkipWithError("decrypt failed");
    }
    if (dec != nullptr) {
      benchmark::DoNotOptimize(opus_decode_float(dec, plain.data(), opus_int32(len), pcm.data(), int(kBlockFrames), 0));
    }
    benchmark::DoNotOptimize(pcm.data());
  }
  mbedtls_gcm_free(&gcm);
  if (dec != nullptr) opus_decoder_destroy(dec);
}
BENCHMARK(BM_ReceiveLibraryCalls)->ArgName("codec")->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

// --- One frame through the key store ----------------------------------------

const std::vector<uint8_t>& pcmFrame() {
  // Threads share this frame: the language runs the initialisation once even if two arrive
  // together, and afterwards it is only read.
  static const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> f;
    const std::vector<uint8_t> payload(5760, 0x5A);
    writeFrameHeader(headerFor(CodecId::kPcm24, 0), payload.data(), payload.size(), f);
    return f;
  }();
  return frame;
}

void BM_SealThroughKeyStore(benchmark::State& state) {
  // Each thread is one engine with its own stream.
  auto keys = std::make_unique<E2eKeys>();
  E2eKeysTestPeer::setSendMode(*keys, true);
  std::string statement = kStatement;
  // Thread 0 keeps instance 1 and thread 1 becomes instance 2. The 8 characters replaced are the
  // key, its quotes, the colon and the digit.
  statement.replace(statement.find("\"inst\":1"), 8, "\"inst\":" + std::to_string(1 + state.thread_index()));
  keys->handleMessage(statement);
  std::vector<uint8_t> sealed;
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(keys->sealFrame(pcmFrame(), sealed));
    if (++n % 1024 == 0) {
      std::vector<std::string> tx, rx;
      keys->takeReports(tx, rx);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * 5760));
}
// Wall time is used because a thread waiting for a lock spends hardly any CPU time, so contention
// would not show otherwise.
BENCHMARK(BM_SealThroughKeyStore)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OpenThroughKeyStore(benchmark::State& state) {
  // Each thread seals its own frames and opens them with its own store, before and in the timed
  // loop respectively.
  auto sender = keyedStore(true);
  std::vector<std::string> frames;
  std::vector<uint8_t> sealed;
  for (int i = 0; i < kReceiveFrames; ++i) {
    sender->sealFrame(pcmFrame(), sealed);
    frames.emplace_back(sealed.begin(), sealed.end());
  }
  auto keys = keyedStore(false);
  std::vector<std::string> opened;
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(keys->openFramesInto(frames[n++], 5, 0, opened));
  }
  state.counters["delivered"] = double(keys->status().delivered);
  state.SetBytesProcessed(int64_t(state.iterations() * 5760));
}
// The count holds for each thread, and each has exactly that many frames.
BENCHMARK(BM_OpenThroughKeyStore)->Iterations(kReceiveFrames)->Threads(1)->Threads(2)->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_GcmAndSha256Alone(benchmark::State& state) {
  // Each thread has its own context and so shares no lock; the two-thread run shows how far the
  // bare work scales, to set beside the key store's figures.
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  const uint8_t key[16] = {7};
  mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 128);
  const std::vector<uint8_t> payload(5760, 0x5A);
  std::vector<uint8_t> out(5760);
  uint8_t nonce[12] = {}, aad[29] = {}, tag[16], hash[32];
  for (auto _ : state) {
    mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, payload.size(), nonce, 12, aad, sizeof aad, payload.data(),
                              out.data(), 16, tag);
    mbedtls_sha256_ret(out.data(), out.size(), hash, 0);
    benchmark::DoNotOptimize(hash);
  }
  mbedtls_gcm_free(&gcm);
  state.SetBytesProcessed(int64_t(state.iterations() * 5760));
}
BENCHMARK(BM_GcmAndSha256Alone)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Expands to main(), so it has to stand outside the namespace.
BENCHMARK_MAIN();
