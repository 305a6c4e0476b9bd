// Two synchronous commands on their hot paths, each beside the library call
// it wraps, in the same run:
//   - chat_hash of a 1 GiB upload in 8 MiB pieces through the dispatcher
//     (the piece is hashed where the command runs) beside OpenSSL's SHA-256
//     over the same buffers, warm and as fresh copies;
//   - send_camera of one 20 kB chunk through the dispatcher beside
//     session_send_camera_frame alone, in turn on one live session of the
//     relay double. Each call starts from the same link state on both sides:
//     every fragment sent before has reached the relay (the link's camera
//     queue is empty), so that neither side's frames are dropped by a full
//     queue and both pay the relay's send; the wait is left out of the
//     timing. Compare the medians of --benchmark_repetitions=5 or more.
//   - the same two on a stopped session, where the send returns at once, in
//     a tight loop: what the command's own path (the call's hand-over, the
//     look-up, the header reading, the answer) costs beside the call alone,
//     with warm caches.
// Making each call's owned body (the shell's part) is left out of the timing;
// the heap keeps its pages (heap_kept_main.h), so a freed 8 MiB body is not
// unmapped and the next one not faulted in again, as in a long-running
// program.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/random.h"
#include "bench/heap_kept_main.h"
#include "desktop/bridge/chat_file_commands.h"
#include "desktop/bridge/core/dispatcher.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/records/video_fragment.h"
#include "desktop/relay/relay.h"
#include "desktop/session/media_receive.h"
#include "desktop/session/session.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/notifier.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::bridge {
namespace {

constexpr size_t kPieceLen = 8 * 1024 * 1024;
constexpr size_t kUploadLen = size_t(1) << 30;
constexpr size_t kNumPieces = kUploadLen / kPieceLen;
constexpr size_t kCameraChunkLen = 20 * 1000;

std::vector<uint8_t> pattern(size_t len) {
  std::vector<uint8_t> bytes(len);
  for (size_t i = 0; i < len; ++i) bytes[i] = uint8_t(i * 131 + (i >> 11));
  return bytes;
}

// One fixture for the whole binary: an App behind the headless shell.
hv::testing::BridgeFixture& fixture() {
  static auto* f = [] {
    auto* made = new hv::testing::BridgeFixture();
    add_chat_file_commands(made->dispatcher());
    add_sync_commands(made->dispatcher());
    return made;
  }();
  return *f;
}

// Runs one raw call through the dispatcher on this thread; false when it failed.
bool invoke_raw(const char* name, std::vector<uint8_t> bytes, std::map<std::string, std::string, std::less<>> headers,
                benchmark::State& state) {
  hv::testing::BridgeFixture& f = fixture();
  bool ok = false;
  platform::CommandCall call{"main", name, ""};
  call.raw = std::move(bytes);
  call.headers = std::move(headers);
  state.ResumeTiming();
  f.dispatcher().invoke_handler(
      Request(f.app().handle(), std::move(call), [&ok](platform::CommandReply reply) { ok = reply.ok(); }));
  state.PauseTiming();
  return ok;
}

void BM_ChatHash1GiBThroughTheDispatcher(benchmark::State& state) {
  const std::vector<uint8_t> piece = pattern(kPieceLen);
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < kNumPieces; ++i) {
      std::map<std::string, std::string, std::less<>> headers{{"x-key", "bench1"}};
      if (i + 1 == kNumPieces) headers.emplace("x-done", "1");
      if (!invoke_raw("chat_hash", piece, std::move(headers), state)) state.SkipWithError("a piece failed");
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kUploadLen));
}
BENCHMARK(BM_ChatHash1GiBThroughTheDispatcher)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenSSL's SHA-256 of 1 GiB in pieces of the same 8 MiB; with `fresh`
// each piece is a fresh copy freed after hashing, as a call's body is: what
// the library gives when its input is not already in the cache.
void run_openssl_sha256(benchmark::State& state, bool fresh) {
  const std::vector<uint8_t> piece = pattern(kPieceLen);
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (size_t i = 0; i < kNumPieces; ++i) {
      std::unique_ptr<std::vector<uint8_t>> copy;
      if (fresh) {
        state.PauseTiming();
        copy = std::make_unique<std::vector<uint8_t>>(piece);
        state.ResumeTiming();
      }
      const std::vector<uint8_t>& bytes = fresh ? *copy : piece;
      EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kUploadLen));
}
void BM_OpenSslSha256Of1GiB(benchmark::State& state) { run_openssl_sha256(state, false); }
BENCHMARK(BM_OpenSslSha256Of1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_OpenSslSha256Of1GiBInFreshPieces(benchmark::State& state) { run_openssl_sha256(state, true); }
BENCHMARK(BM_OpenSslSha256Of1GiBInFreshPieces)->Unit(benchmark::kMillisecond)->UseRealTime();

// A live session alone in a room of the relay double, held by App.
struct LiveRoom {
  hv::testing::TestCa ca;
  hv::testing::RelayDouble relay{ca, [] {
                                   hv::testing::RelayDoubleOptions options;
                                   options.room = true;
                                   return options;
                                 }()};
  relay::RelayRuntime relay_runtime{SystemClock::instance(), SystemRandom::instance(),
                                    hv::testing::relay_test_net(relay.port(), ca.ca_pem())};
  session::ThreadedSessionRuntime runtime{SystemClock::instance()};
  std::shared_ptr<session::Session> session;
  hv::testing::Notifier live;

  LiveRoom() {
    auto tickets =
        std::make_shared<hv::testing::ScriptedTicketSource>(relay::RelayTicket{hv::testing::test_relay_url(), "tok"});
    auto s = session::session_start(runtime, relay_runtime, {.cid = "bench", .daw_receive = false}, tickets, nullptr,
                                    nullptr, [this](const session::UiState&) { live.notify(); });
    if (!s.ok()) return;
    session = *s;
    if (!live.wait([&] { return session::session_snapshot(*session).status == "live"; })) session.reset();
  }

  // Sends one frame untimed and learns from the relay how many messages the
  // link makes of it; false when none arrived.
  bool learn_fragments(ByteSpan chunk) {
    relayed_before = relay.binary_count(0);
    session::session_send_camera_frame(*session, chunk, true, 320, 180);
    const bool seen = relay.wait_until([&] {
      const auto binaries = relay.connection(0).binaries;
      for (size_t i = relayed_before; i < binaries.size(); ++i) {
        auto f = records::video_fragment_parse(binaries[i]);
        if (f && f->media.kind == records::MediaKind::kCameraVideo) fragments_per_frame = f->video.count;
      }
      return fragments_per_frame > 0;
    });
    frames_sent = 1;
    return seen && wait_relayed();
  }
  // Every fragment of the frames sent so far has reached the relay.
  bool wait_relayed() const {
    return relay.wait_until(
        [&] { return relay.binary_count(0) >= relayed_before + frames_sent * fragments_per_frame; });
  }

  size_t relayed_before = 0;
  size_t fragments_per_frame = 0;
  size_t frames_sent = 0;
  ~LiveRoom() {
    if (!session) return;
    session::session_stop(*session);
    (void)session::session_wait_finished(*session, std::chrono::seconds(10));
  }
};

// The raw call as the page sends a camera chunk: the chunk and its three headers.
platform::CommandCall camera_call(std::vector<uint8_t> chunk) {
  platform::CommandCall call{"main", "send_camera", ""};
  call.raw = std::move(chunk);
  call.headers = {{"x-w", "320"}, {"x-h", "180"}, {"x-key", "1"}};
  return call;
}

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Both sides on one live session, call by call in turn (which goes first
// alternates): send_camera through the dispatcher, and
// session_send_camera_frame alone, with the same chunk. Each call is timed on
// its own, after every frame before it has reached the relay. A single call
// wakes the link's thread, so on a loaded machine a few calls take many times
// the usual; the counters give each side's median per call and their ratio
// ("ratio", the figure to compare), the time is the two calls together.
void BM_SendCameraLiveThroughTheDispatcherAndAlone(benchmark::State& state) {
  LiveRoom room;
  if (!room.session) return state.SkipWithError("no live session");
  const std::vector<uint8_t> chunk = pattern(kCameraChunkLen);
  if (!room.learn_fragments(chunk)) return state.SkipWithError("the relay got no camera frame");
  hv::testing::BridgeFixture& f = fixture();
  f.app().session.set(room.session);
  bool ok = true;
  std::vector<double> through, alone;
  through.reserve(size_t(state.max_iterations));
  alone.reserve(size_t(state.max_iterations));
  using Clock = std::chrono::steady_clock;
  // Both sides are given the chunk as the shell hands it over: a copy just
  // made on this thread (untimed), after the wait, so that its bytes are as
  // fresh in the cache on both and the link's thread in the same state.
  auto through_the_dispatcher = [&] {
    if (!room.wait_relayed()) return false;
    platform::CommandCall call = camera_call(chunk);
    const auto t0 = Clock::now();
    f.dispatcher().invoke_handler(
        Request(f.app().handle(), std::move(call), [&ok](platform::CommandReply reply) { ok = reply.ok(); }));
    const auto t1 = Clock::now();
    ++room.frames_sent;
    through.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    return true;
  };
  auto alone_call = [&] {
    if (!room.wait_relayed()) return false;
    const platform::CommandCall call = camera_call(chunk);
    const auto t0 = Clock::now();
    session::session_send_camera_frame(*room.session, *call.raw, true, 320, 180);
    const auto t1 = Clock::now();
    ++room.frames_sent;
    alone.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    return true;
  };
  size_t i = 0;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      if (!((i + side) % 2 == 0 ? through_the_dispatcher() : alone_call()))
        return state.SkipWithError("a frame did not reach the relay");
    }
    if (!ok) return state.SkipWithError("send_camera failed");
    state.SetIterationTime((through.back() + alone.back()) / 1e9);
    ++i;
  }
  f.app().session.set(nullptr);
  const double through_ns = median_of(through), alone_ns = median_of(alone);
  state.counters["through_ns"] = through_ns;
  state.counters["alone_ns"] = alone_ns;
  state.counters["ratio"] = alone_ns > 0 ? through_ns / alone_ns : 0;
  state.counters["fragments"] = double(room.fragments_per_frame);
}
BENCHMARK(BM_SendCameraLiveThroughTheDispatcherAndAlone)->Iterations(3000)->UseManualTime();


// A session of the relay double, stopped: sends return at once.
struct StoppedRoom : LiveRoom {
  StoppedRoom() {
    if (!session) return;
    session::session_stop(*session);
    (void)session::session_wait_finished(*session, std::chrono::seconds(10));
  }
};

// The call as the shell hands it over: an empty body and the three headers.
platform::CommandCall empty_camera_call() { return camera_call({}); }

void BM_SendCameraPathOnAStoppedSession(benchmark::State& state) {
  StoppedRoom room;
  if (!room.session) return state.SkipWithError("no session");
  hv::testing::BridgeFixture& f = fixture();
  f.app().session.set(room.session);
  bool ok = true;
  for (auto _ : state) {
    f.dispatcher().invoke_handler(
        Request(f.app().handle(), empty_camera_call(), [&ok](platform::CommandReply reply) { ok = reply.ok(); }));
  }
  f.app().session.set(nullptr);
  if (!ok) state.SkipWithError("send_camera failed");
}
BENCHMARK(BM_SendCameraPathOnAStoppedSession);

void BM_SessionSendCameraFrameOnAStoppedSession(benchmark::State& state) {
  fixture();
  StoppedRoom room;
  if (!room.session) return state.SkipWithError("no session");
  for (auto _ : state) {
    platform::CommandCall call = empty_camera_call();  // made and freed as on the other side
    session::session_send_camera_frame(*room.session, *call.raw, true, 320, 180);
    benchmark::DoNotOptimize(call);
  }
}
BENCHMARK(BM_SessionSendCameraFrameOnAStoppedSession);

}  // namespace
}  // namespace hv::bridge

int main(int argc, char** argv) { return hv::bench::run_with_heap_kept(argc, argv, 256 << 20, 32 << 20); }
