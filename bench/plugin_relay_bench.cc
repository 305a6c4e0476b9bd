// The plug-in's relay client on loopback TLS through the relay double: the
// delay of a 5784-byte sound frame from SessionClient::sendBinary to its
// arrival at the relay (the kernel's receive time of its last bytes), beside
// a bare mbedTLS write of the same WebSocket frame on a connection of its own
// to the same relay, in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/media_clock.h"
#include "bench/every_core_busy.h"
#include "plugin/service/session_client.h"
#include "testing/relay/plugin_net/plugin_test_net.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/test_ca.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;

// Above 125 bytes, so the WebSocket header needs its 16-bit length form, which
// BareClient::sendBinary writes by hand.
constexpr size_t kFrameLen = 5784;
// Enough samples for a 99th percentile: index 396 of 400 once sorted, so the three slowest frames
// lie above it.
constexpr int kFrames = 400;

// Takes its own copy to sort, so the caller's samples keep their order. The index is rounded down
// and capped at the last element: 0.50 of 400 samples reads index 200, and a fraction of 1 reads
// index 399. No samples gives 0.
double at_fraction(std::vector<double> v, double f) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(f * double(v.size())))];
}

std::string soundFrame() {
  std::string frame(kFrameLen, '\0');
  frame[0] = char(0x48);
  frame[1] = 1;
  return frame;
}

// A blocking mbedTLS client that upgrades by hand and writes masked binary
// frames with a zero mask, so the payload goes out as it is.
class BareClient {
 public:
  BareClient(uint16_t port, const std::string& caPem) {
    // Every context is initialised before the first call that can fail, because the destructor
    // frees them all even after the early return below.
    mbedtls_net_init(&net_);
    mbedtls_ssl_init(&ssl_);
    mbedtls_ssl_config_init(&conf_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_entropy_init(&entropy_);
    mbedtls_x509_crt_init(&ca_);
    // The chain stops at the first failure. The PEM length counts the terminating zero, which
    // mbedTLS needs to recognise the text as PEM.
    ok_ = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, nullptr, 0) == 0 &&
          mbedtls_x509_crt_parse(&ca_, reinterpret_cast<const unsigned char*>(caPem.c_str()), caPem.size() + 1) ==
              0 &&
          mbedtls_net_connect(&net_, "127.0.0.1", std::to_string(port).c_str(), MBEDTLS_NET_PROTO_TCP) == 0 &&
          mbedtls_ssl_config_defaults(&conf_, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                      MBEDTLS_SSL_PRESET_DEFAULT) == 0;
    if (!ok_) return;
    const int one = 1;
    // Without this, Nagle's algorithm could hold back the tail of a frame until earlier data is
    // acknowledged, and that wait would count as delay.
    setsockopt(net_.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Major 3, minor 3 is how TLS 1.2 is numbered, so the handshake goes no higher.
    mbedtls_ssl_conf_max_version(&conf_, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_ca_chain(&conf_, &ca_, nullptr);
    mbedtls_ssl_conf_rng(&conf_, mbedtls_ctr_drbg_random, &drbg_);
    ok_ = mbedtls_ssl_setup(&ssl_, &conf_) == 0 && mbedtls_ssl_set_hostname(&ssl_, testing::kTestRelayHost) == 0;
    mbedtls_ssl_set_bio(&ssl_, &net_, mbedtls_net_send, mbedtls_net_recv, nullptr);
    ok_ = ok_ && mbedtls_ssl_handshake(&ssl_) == 0;
    const std::string upgrade =
        "GET /session/ws?token=bare HTTP/1.1\r\nHost: relay1.hv.test\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ok_ = ok_ && write(upgrade);
    std::string reply;
    // The reply may come in several reads, so it is gathered until the blank line that ends the
    // HTTP head. A closed connection or an error ends the loop with ok_ false.
    while (ok_ && reply.find("\r\n\r\n") == std::string::npos) {
      unsigned char buf[512];
      const int n = mbedtls_ssl_read(&ssl_, buf, sizeof buf);
      if (n <= 0) ok_ = false;
      else reply.append(reinterpret_cast<char*>(buf), size_t(n));
    }
    ok_ = ok_ && reply.starts_with("HTTP/1.1 101");
  }
  ~BareClient() {
    mbedtls_ssl_free(&ssl_);
    mbedtls_ssl_config_free(&conf_);
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
    mbedtls_x509_crt_free(&ca_);
    mbedtls_net_free(&net_);
  }
  bool ok() const { return ok_; }
  bool sendBinary(const std::string& payload) {
    // 0x82 is a final binary frame; 0xFE is the mask bit plus 126, meaning that a big-endian
    // 16-bit length follows. For 5784 bytes that is 0x16, 0x98. The last four bytes are the mask.
    // This form holds for payloads of 126 to 65535 bytes.
    std::string frame = {char(0x82), char(0xFE), char(payload.size() >> 8), char(payload.size() & 0xFF), 0, 0, 0, 0};
    // Joined first, so header and payload enter TLS in one write and not as two records.
    return write(frame + payload);
  }

 private:
  bool write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // mbedtls_ssl_write may take only part of the bytes, so the loop goes on from where it
      // stopped.
      const int n = mbedtls_ssl_write(&ssl_, reinterpret_cast<const unsigned char*>(bytes.data()) + done,
                                      bytes.size() - done);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // The contexts hold pointers to one another (ssl_ to conf_ and net_, conf_ to ca_ and drbg_), so
  // the object must stay where it was built.
  mbedtls_net_context net_;
  mbedtls_ssl_context ssl_;
  mbedtls_ssl_config conf_;
  mbedtls_ctr_drbg_context drbg_;
  mbedtls_entropy_context entropy_;
  mbedtls_x509_crt ca_;
  bool ok_ = false;
};

// One frame at a time, waiting for each to arrive; the delay to the relay's wire receive time.
template <class Send>
std::vector<double> delaysMs(testing::RelayDouble& relay, size_t conn, Send send) {
  // Holds fewer than kFrames delays if a send fails or a frame takes over 5 s to arrive.
  std::vector<double> out;
  const std::string frame = soundFrame();
  for (int i = 0; i < kFrames; ++i) {
    // Read before the send, so the time spent inside the send call is part of the delay.
    const uint64_t sent = media_clock_us();
    if (!send(frame)) break;
    // Arrivals are counted from the connection's start: frame i is in once i + 1 times are
    // recorded, and its own is the last of them. The connection must have carried no other binary
    // frames.
    const size_t want = size_t(i) + 1;
    if (!relay.wait_until([&] { return relay.connection(conn).binary_wire_us.size() >= want; }, 5s)) break;
    out.push_back(double(relay.connection(conn).binary_wire_us[want - 1] - sent) / 1000.0);
  }
  return out;
}

void send_binary_to_relay(benchmark::State& state, bool every_core_busy) {
  testing::TestCa ca;
  testing::RelayDouble relay(ca);
  relay.set_welcome(R"({"t":"welcome","peer":$ME})");
  SessionClient client(nullptr, nullptr, SystemClock::instance(),
                       testing::plugin_test_net(relay.port(), ca.ca_pem()));
  const std::string claims = R"({"sid":"AbCdEfGhIjKlMnOpQrStUv","v":1})";
  const std::string token =
      base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(claims.data()), claims.size())) + ".sig";
  const ParsedSessionLink link = parseSessionLink(
      makeSessionLink(token, "wss://relay1.hv.test/session/ws", testing::kTestServiceDomain),
      testing::kTestServiceDomain);
  client.connect(link, "send");
  // The client must be connected before the bare one is built: the measurements below address them
  // as connections 0 and 1, in that order.
  if (!relay.wait_until([&] { return client.welcomed.load(); }, 10s)) {
    state.SkipWithError("no welcome");
    return;
  }
  BareClient bare(relay.port(), ca.ca_pem());
  if (!bare.ok()) {
    state.SkipWithError("bare client did not connect");
    return;
  }
  // Empty until both connections stand, so the load slows the measured frames and not the
  // handshakes.
  std::optional<bench::EveryCoreBusy> load;
  if (every_core_busy) {
    bench::raise_relay_double();
    load.emplace();
  }
  std::vector<double> viaClient, viaBare;
  for (auto _ : state) {
    // The two series run one after the other, so the clients never compete with each other for the
    // relay.
    viaClient = delaysMs(relay, 0, [&](const std::string& f) { return client.sendBinary(f); });
    viaBare = delaysMs(relay, 1, [&](const std::string& f) { return bare.sendBinary(f); });
  }
  state.counters["client_p50_ms"] = at_fraction(viaClient, 0.50);
  state.counters["client_p99_ms"] = at_fraction(viaClient, 0.99);
  state.counters["bare_p50_ms"] = at_fraction(viaBare, 0.50);
  state.counters["bare_p99_ms"] = at_fraction(viaBare, 0.99);
  // How much later than the bare write the client's 99th percentile comes, in µs.
  state.counters["client_over_bare_p99_us"] = (at_fraction(viaClient, 0.99) - at_fraction(viaBare, 0.99)) * 1000.0;
  // Below 400 when either series was cut short, in which case the percentiles rest on fewer
  // samples.
  state.counters["frames"] = double(std::min(viaClient.size(), viaBare.size()));
  // The load stops first, so that disconnecting does not have to compete for the cores.
  load.reset();
  client.disconnect(true);
}

void BM_SendBinaryToRelay(benchmark::State& state) { send_binary_to_relay(state, false); }
// One iteration only: delaysMs counts arrivals from zero, so a second pass would take the first
// pass's times for its own.
BENCHMARK(BM_SendBinaryToRelay)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The same with every core kept busy at normal priority, as a host's own work would.
void BM_SendBinaryToRelayWithEveryCoreBusy(benchmark::State& state) { send_binary_to_relay(state, true); }
BENCHMARK(BM_SendBinaryToRelayWithEveryCoreBusy)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace hv::plugin

BENCHMARK_MAIN();
