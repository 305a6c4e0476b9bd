// The plug-in's audio core per 20 ms block, each beside the library call it
// wraps: the Opus and FLAC encoders and decoders (and PCM, which wraps
// none), the jitter buffer's push plus pull beside one decode, and both
// sample-rate converters per 128 and 512 host frames at 44.1 kHz beside
// libsamplerate alone.
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <samplerate.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "plugin/core/codec.h"
#include "plugin/core/frame_header.h"
#include "plugin/core/jitter_buffer.h"
#include "plugin/core/sample_rate.h"
#include "plugin/core/spsc_ring.h"

namespace {
using namespace hv;
using namespace hv::plugin;

constexpr size_t kBlocks = 64;  // distinct blocks cycled through, so nothing repeats too soon

// A few partials and a little noise, like a mix.
std::vector<std::vector<float>> musicBlocks() {
  // A fixed seed, so each run encodes the same signal.
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<std::vector<float>> blocks(kBlocks, std::vector<float>(kBlockSamples));
  for (size_t b = 0; b < kBlocks; ++b) {
    for (size_t i = 0; i < kBlockFrames; ++i) {
      // Time runs on across block borders, so the tones have no jump from one block to the next;
      // only the wrap from the last block to the first can have one.
      const double t = double(b * kBlockFrames + i) / 48000;
      const double v = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 661 * t) +
                       0.08 * std::sin(2 * M_PI * 2330 * t);
      // The partials peak at no more than 0.53 before the noise, well inside full scale. The right
      // channel is quieter and draws its own noise, so the two are never plain copies for a stereo
      // encoder to exploit.
      blocks[b][2 * i] = float(v) + noise(rng);
      blocks[b][2 * i + 1] = float(0.8 * v) + noise(rng);
    }
  }
  return blocks;
}

const std::vector<std::vector<float>>& music() {
  static const auto blocks = musicBlocks();
  return blocks;
}

// Returns the payloads one encoder makes from the 64 blocks in order. A block need not yield a
// frame at once, so callers wrap by frames.size() and not by kBlocks.
std::vector<std::vector<uint8_t>> encodedBlocks(CodecId codec) {
  auto enc = makeEncoder(codec, 320000);
  std::vector<std::vector<uint8_t>> frames;
  EncodedFrame out;
  bool produced = false;
  for (const auto& b : music()) {
    enc->encode(b.data(), out, produced);
    if (produced) frames.push_back(out.bytes);
  }
  // Drains what the encoder may still hold after the last block.
  enc->finish(out, produced);
  if (produced) frames.push_back(out.bytes);
  return frames;
}

// --- Encoders ---------------------------------------------------------------

void BM_Encode(benchmark::State& state) {
  // The argument is cast straight to the enum, so 0, 1 and 2 in the registration must stay valid
  // codec values.
  const auto codec = CodecId(state.range(0));
  auto enc = makeEncoder(codec, 320000);
  EncodedFrame out;
  // Room is set aside before the loop, so output of up to 8192 bytes causes no buffer growth
  // inside the timing.
  out.bytes.reserve(8192);
  bool produced = false;
  size_t n = 0;
  for (auto _ : state) {
    enc->encode(music()[n++ % kBlocks].data(), out, produced);
    benchmark::DoNotOptimize(out.bytes.data());
  }
}
BENCHMARK(BM_Encode)->ArgName("codec")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_OpusEncodeFloatAlone(benchmark::State& state) {
  int err = 0;
  // The bit rate equals the one given to makeEncoder, 320,000 bit/s or about 800 bytes per 20 ms.
  // The other settings should follow the plug-in's encoder too: the difference between the two
  // results is only the wrapper's cost while they agree.
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(enc, OPUS_SET_VBR(1));
  opus_encoder_ctl(enc, OPUS_SET_VBR_CONSTRAINT(1));
  opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(320000));
  uint8_t packet[kMaxOpusPacketLen];
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        opus_encode_float(enc, music()[n++ % kBlocks].data(), int(kBlockFrames), packet, sizeof packet));
  }
  opus_encoder_destroy(enc);
}
BENCHMARK(BM_OpusEncodeFloatAlone)->Unit(benchmark::kMicrosecond);

// Reports success without keeping the bytes, since any other status would stop the encoder.
FLAC__StreamEncoderWriteStatus discardWrite(const FLAC__StreamEncoder*, const FLAC__byte[], size_t, uint32_t,
                                            uint32_t, void*) {
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The same encoder settings, fed integers converted beforehand.
void BM_FlacProcessInterleavedAlone(benchmark::State& state) {
  FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(enc, 2);
  FLAC__stream_encoder_set_bits_per_sample(enc, 24);
  FLAC__stream_encoder_set_sample_rate(enc, 48000);
  FLAC__stream_encoder_set_compression_level(enc, 5);
  // One block per FLAC frame, so each process call below supplies exactly one frame's worth of
  // samples.
  FLAC__stream_encoder_set_blocksize(enc, kBlockFrames);
  FLAC__stream_encoder_set_verify(enc, false);
  FLAC__stream_encoder_init_stream(enc, discardWrite, nullptr, nullptr, nullptr, nullptr);
  std::vector<std::vector<FLAC__int32>> ints(kBlocks, std::vector<FLAC__int32>(kBlockSamples));
  for (size_t b = 0; b < kBlocks; ++b) {
    // 8388608 is 2^23, the full scale of 24-bit samples: 0.25 becomes 2097152. Doing this ahead of
    // the loop keeps the conversion out of the baseline.
    for (size_t i = 0; i < kBlockSamples; ++i) ints[b][i] = FLAC__int32(std::lrint(music()[b][i] * 8388608.0));
  }
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FLAC__stream_encoder_process_interleaved(enc, ints[n++ % kBlocks].data(), kBlockFrames));
  }
  FLAC__stream_encoder_finish(enc);
  FLAC__stream_encoder_delete(enc);
}
BENCHMARK(BM_FlacProcessInterleavedAlone)->Unit(benchmark::kMicrosecond);

// --- Decoders ---------------------------------------------------------------

void BM_Decode(benchmark::State& state) {
  const auto codec = CodecId(state.range(0));
  // Encoding is finished before the loop, so only decoding is timed.
  const auto frames = encodedBlocks(codec);
  auto dec = makeDecoder(codec);
  std::vector<float> out(kBlockSamples);
  size_t n = 0;
  for (auto _ : state) {
    const auto& f = frames[n++ % frames.size()];
    benchmark::DoNotOptimize(dec->decode(f.data(), f.size(), out.data()));
  }
}
BENCHMARK(BM_Decode)->ArgName("codec")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_OpusDecodeFloatAlone(benchmark::State& state) {
  const auto frames = encodedBlocks(CodecId::kOpus);
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  std::vector<float> out(kBlockSamples);
  size_t n = 0;
  for (auto _ : state) {
    const auto& f = frames[n++ % frames.size()];
    // The final 0 asks for a normal decode, without forward error correction.
    benchmark::DoNotOptimize(opus_decode_float(dec, f.data(), opus_int32(f.size()), out.data(), int(kBlockFrames), 0));
  }
  opus_decoder_destroy(dec);
}
BENCHMARK(BM_OpusDecodeFloatAlone)->Unit(benchmark::kMicrosecond);

// A read position in a frame owned elsewhere; the frame has to stay alive while the decoder reads
// from it.
struct RawFlacInput {
  const uint8_t* at = nullptr;
  size_t left = 0;
};

FLAC__StreamDecoderReadStatus rawRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* self) {
  auto* in = static_cast<RawFlacInput*>(self);
  // libFLAC passes the buffer's capacity in bytes and expects the number delivered back in it.
  // Once the frame is used up, zero bytes and an abort end the read, so the decoder cannot wait
  // for more.
  if (in->left == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  *bytes = std::min(*bytes, in->left);
  std::memcpy(buffer, in->at, *bytes);
  in->at += *bytes;
  in->left -= *bytes;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}
// The decoded samples are dropped; returning continue is what lets the decoder finish the frame
// normally.
FLAC__StreamDecoderWriteStatus rawWrite(const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[],
                                        void*) {
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
// Does nothing, but has to exist: libFLAC refuses to initialise a stream decoder without an error
// callback.
void rawError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// One frame on its own, as the plug-in decodes it: flush, then one frame.
void BM_FlacProcessSingleAlone(benchmark::State& state) {
  const auto frames = encodedBlocks(CodecId::kFlac);
  RawFlacInput in;
  FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
  FLAC__stream_decoder_set_md5_checking(dec, false);
  // The null callbacks are those for seeking, position, length and end of file, none of which a
  // lone frame needs. The address of in is handed over once, so later frames are assigned into the
  // same object.
  FLAC__stream_decoder_init_stream(dec, rawRead, nullptr, nullptr, nullptr, nullptr, rawWrite, nullptr, rawError,
                                   &in);
  size_t n = 0;
  for (auto _ : state) {
    const auto& f = frames[n++ % frames.size()];
    // Drops leftover input and returns the decoder to searching for a frame start, also after an
    // aborted read. It comes before the new frame is put in place, so nothing of the previous one
    // is mixed in.
    FLAC__stream_decoder_flush(dec);
    in = {f.data(), f.size()};
    benchmark::DoNotOptimize(FLAC__stream_decoder_process_single(dec));
  }
  FLAC__stream_decoder_finish(dec);
  FLAC__stream_decoder_delete(dec);
}
BENCHMARK(BM_FlacProcessSingleAlone)->Unit(benchmark::kMicrosecond);

// --- Jitter buffer ----------------------------------------------------------

// One frame pushed and one block pulled per 20 ms, at the steady depth.
void BM_JitterPushPull(benchmark::State& state) {
  const auto codec = CodecId(state.range(0));
  const auto payloads = encodedBlocks(codec);
  std::vector<std::vector<uint8_t>> wire(payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    // Header and payload are put together once per frame, ahead of the timing; only the sequence
    // number changes later.
    writeFrameHeader({codec, 0, 9, 0, 0, 960, 2}, payloads[i].data(), payloads[i].size(), wire[i]);
  }
  JitterBuffer jb;
  std::vector<float> out(kBlockSamples);
  uint32_t seq = 0;
  double now = 0;
  // One simulated 20 ms period, used both to fill the buffer until it plays and as the measured
  // step, so the loop begins at a settled depth.
  auto step = [&] {
    // The payloads repeat but seq keeps rising: with 64 frames, step 64 sends the first payload
    // again under sequence number 64, so it counts as a new frame and not as a duplicate.
    auto& f = wire[seq % wire.size()];
    std::memcpy(f.data() + 8, &seq, 4);  // the sequence number, little-endian on this machine
    jb.push(f.data(), f.size(), now);
    jb.pull(out.data(), now);
    ++seq;
    // The time is counted in milliseconds and not read from a clock, so the speed of the machine
    // does not affect how the buffer behaves.
    now += 20;
  };
  while (!jb.playing()) step();
  for (auto _ : state) step();
  // The total includes the frames decoded while filling. Set beside the iteration count, it shows
  // whether the pulls really decoded.
  state.counters["decoded"] = double(jb.counters().framesDecoded);
}
BENCHMARK(BM_JitterPushPull)->ArgName("codec")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// --- Converters -------------------------------------------------------------

constexpr double kHostRate = 44100;

std::vector<float> hostTone(size_t frames) {
  std::vector<float> v(frames);
  for (size_t i = 0; i < frames; ++i) v[i] = float(0.3 * std::sin(2 * M_PI * 1000 * double(i) / kHostRate));
  return v;
}

void BM_SendConverterProcess(benchmark::State& state) {
  const size_t frames = size_t(state.range(0));
  // Both channels carry the same 1 kHz tone, as in the libsamplerate baseline.
  const auto left = hostTone(frames), right = hostTone(frames);
  SendConverter send;
  send.configure(kHostRate, int(frames));
  SpscRing ring(96001);
  std::vector<float> sink(96000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(send.process(left.data(), right.data(), frames, ring));
    // Empties the ring after each call so that it cannot fill up over the run: 512 host frames
    // become about 557 at 48 kHz. The read is part of the measured time.
    ring.read(sink.data(), sink.size());
  }
}
BENCHMARK(BM_SendConverterProcess)->Arg(128)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_SrcProcessAlone(benchmark::State& state) {
  const size_t frames = size_t(state.range(0));
  // Output room for twice the input plus 64 frames, more than the ratio of about 1.088 needs: 128
  // frames in give about 139 out, with room for 320.
  std::vector<float> in(2 * frames), out(2 * (frames * 2 + 64));
  const auto tone = hostTone(frames);
  for (size_t i = 0; i < frames; ++i) in[2 * i] = in[2 * i + 1] = tone[i];
  int err = 0;
  SRC_STATE* src = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &err);
  // Zeroed, so end_of_input stays 0 and the converter treats every call as the next piece of one
  // endless stream.
  SRC_DATA d{};
  for (auto _ : state) {
    d.data_in = in.data();
    d.data_out = out.data();
    d.input_frames = long(frames);
    // Counted in frames and not in values, hence the division by the two channels.
    d.output_frames = long(out.size() / 2);
    // libsamplerate's ratio is output rate over input rate.
    d.src_ratio = 48000 / kHostRate;
    benchmark::DoNotOptimize(src_process(src, &d));
  }
  src_delete(src);
}
BENCHMARK(BM_SrcProcessAlone)->Arg(128)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_ReceiveConverterPull(benchmark::State& state) {
  const size_t frames = size_t(state.range(0));
  ReceiveConverter receive;
  receive.configure(kHostRate, int(frames));
  SpscRing ring(192001);
  receive.setRing(&ring);
  // A drift of 200 parts per million; the baseline below puts the same factor into its ratio, so
  // both convert at the same rate.
  receive.setDrift(1.0002);
  std::vector<float> feed(4096);
  // The integer division i / 2 gives both channels of a frame the same value: i = 4 and i = 5 both
  // use 2.
  for (size_t i = 0; i < feed.size(); ++i) feed[i] = float(0.3 * std::sin(double(i / 2) * 0.13));
  std::vector<float> left(frames), right(frames);
  for (auto _ : state) {
    while (ring.fill() < 8192) ring.write(feed.data(), feed.size());
    // At least 8192 values, or 4096 stereo frames, are waiting by now, while 512 host frames use
    // up only about 557, so the pull does not run short. The refill above is timed as well,
    // roughly once in four pulls at that size.
    receive.pull(left.data(), right.data(), frames);
    benchmark::DoNotOptimize(left.data());
  }
}
BENCHMARK(BM_ReceiveConverterPull)->Arg(128)->Arg(512)->Unit(benchmark::kMicrosecond);

// Hands out the same 256 stereo frames on every call. The count must match the 512 values of the
// caller's chunk, and as it is never 0 the converter never sees an end of input.
long feedFromBuffer(void* self, float** data) {
  *data = static_cast<float*>(self);
  return 256;
}

void BM_SrcCallbackReadAlone(benchmark::State& state) {
  const size_t frames = size_t(state.range(0));
  std::vector<float> chunk(512), out(2 * frames);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = float(0.3 * std::sin(double(i / 2) * 0.13));
  int err = 0;
  SRC_STATE* src = src_callback_new(feedFromBuffer, SRC_SINC_MEDIUM_QUALITY, 2, &err, chunk.data());
  for (auto _ : state) {
    long got = 0;
    // A read may return fewer frames than asked for, so it is repeated until the block is full;
    // got counts frames, and 2 * got is the matching place in the interleaved output.
    while (got < long(frames)) {
      // Here the conversion goes from 48 kHz to the host rate: 44100 / 48000 / 1.0002 is about
      // 0.9186.
      got += src_callback_read(src, kHostRate / 48000 / 1.0002, long(frames) - got, out.data() + 2 * got);
    }
    benchmark::DoNotOptimize(out.data());
  }
  src_delete(src);
}
BENCHMARK(BM_SrcCallbackReadAlone)->Arg(128)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
