// Chat file transfers through the service double on loopback TLS, each beside
// one plain libcurl transfer of the same bytes in the same run: the download
// of a 200 MB file into a file against a GET into a null writer, and the
// upload in 8 MiB chunks against one PUT of the whole file.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "desktop/service/calls/api_client.h"
#include "desktop/service/calls/chat_calls.h"
#include "desktop/service/calls/chat_download.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"
#include "testing/service/service_test_net.h"
#include "testing/temp_dir.h"

namespace hv::service {
namespace {

constexpr size_t kFileLen = 200 * 1000 * 1000;
constexpr const char* kDomain = "hv.test";
const std::string kSid(22, 's');

// The server, its certificate authority and the client that all benchmarks share. Member order
// matters: the service is built from ca, so ca must be declared before it.
struct Loopback {
  Loopback() : service(ca, kDomain) {
    std::string bytes(kFileLen, '\0');
    // The low byte of i * 31 repeats every 256 bytes; adding i >> 12 shifts the pattern by one
    // every 4096 bytes, so neighbouring blocks differ.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 12));
    // Copied before the move below: the double serves one copy as f1, and the uploads send the
    // other.
    file = bytes;
    service.chat_file_seed("f1", std::move(bytes));
    service.reply("PUT", "/bench/sink", {204, ""});
    net = testing::service_test_net(kDomain, service.port(), 0, ca.ca_pem());
    client = *ApiClient::create("https://hv.test", net);
  }
  testing::TestCa ca;
  testing::ServiceDouble service;
  relay::NetEnvironment net;
  std::shared_ptr<const ApiClient> client;
  std::string file;
};

// Built on the first call and then kept, so the port and certificate stay the same for the whole
// run.
Loopback& loopback() {
  static Loopback l;
  return l;
}

// One libcurl request to the double, trusting the test CA.
void curl_plain(const std::string& method, const std::string& path, const std::string* body) {
  Loopback& l = loopback();
  CURL* curl = curl_easy_init();
  // Redirects only the connection: the URL keeps hv.test, so the TLS name check still runs against
  // that name while the socket goes to the double's port on 127.0.0.1.
  curl_slist* to = curl_slist_append(nullptr, ("hv.test:443:127.0.0.1:" + std::to_string(l.service.port())).c_str());
  // An empty Expect header stops libcurl from announcing a large body with 100-continue and
  // waiting for the answer, which would add to the PUT's time.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  // NOCOPY leaves the PEM text where it is, so it must outlive the transfer; it belongs to the
  // static Loopback.
  curl_blob ca{const_cast<char*>(l.net.trusted_ca_pem.data()), l.net.trusted_ca_pem.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(curl, CURLOPT_URL, ("https://hv.test" + path).c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, to);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  // An empty string turns proxies off, including those set in the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 262144L);
  // Returning the full size tells libcurl the data was taken; any other count would abort the
  // transfer. The unary plus turns the lambda into the function pointer that this variadic call
  // needs.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  if (method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    // The size has to be explicit: without it libcurl would use strlen, and the first byte of the
    // file is 0. POSTFIELDS alone would send a POST, hence the custom verb above, and it does not
    // copy the body.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
  }
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(to);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) std::abort();
}

void BM_CurlGetIntoNull(benchmark::State& state) {
  for (auto _ : state) curl_plain("GET", "/session/api/files/f1", nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileLen));
}

void BM_ChatFileDownloadIntoFile(benchmark::State& state) {
  Loopback& l = loopback();
  testing::TempDir dir;
  const std::string path = (dir.path() / "take.wav.part").string();
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    // O_TRUNC makes each iteration write the whole file again from offset 0.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const ChatDownloadWriter write = [fd](ByteSpan b) -> Status<std::string> {
      // A short write counts as a failure, because the rest of the span would be lost.
      return ::write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size()) ? Status<std::string>()
                                                                               : Status<std::string>("write");
    };
    auto r = chat_file_download(*l.client, "t", "f1", kFileLen, 0, write, cancel, nullptr);
    ::close(fd);
    if (!r) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileLen));
}

void BM_CurlPutWhole(benchmark::State& state) {
  Loopback& l = loopback();
  for (auto _ : state) curl_plain("PUT", "/bench/sink", &l.file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileLen));
}

void BM_ChatUploadInChunks(benchmark::State& state) {
  Loopback& l = loopback();
  for (auto _ : state) {
    auto slot = chat_upload_begin(*l.client, "t", kSid, "take.wav", kFileLen, "");
    if (!slot) {
      state.SkipWithError("upload start failed");
      break;
    }
    // The slot returned by the start call sets the step, and the last chunk is only the remainder.
    // With 8 MiB chunks (8,388,608 bytes), 200,000,000 bytes make 23 full chunks and one of
    // 7,062,016.
    for (uint64_t at = 0; at < kFileLen; at += slot->chunk_size) {
      const auto* data = reinterpret_cast<const uint8_t*>(l.file.data()) + at;
      if (!chat_chunk_put(*l.client, "t", slot->file.id, at,
                          ByteSpan(data, std::min<uint64_t>(slot->chunk_size, kFileLen - at)))) {
        state.SkipWithError("chunk failed");
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileLen));
}

// Real time is used for the rates because a transfer also waits on the socket and on the double,
// which the CPU time of the benchmark thread would leave out.
BENCHMARK(BM_CurlGetIntoNull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChatFileDownloadIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlPutWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChatUploadInChunks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace hv::service

// The 200 MB file is made before the first measurement.
int main(int argc, char** argv) {
  (void)hv::service::loopback();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
