// The hello reply as the relay may send it: taken in stream reads sized by the
// first input byte, then judged. No crash; the reply stays bounded; the
// verdict and its reason agree.
#include <cstdint>
#include <cstdlib>

#include "desktop/relay/policy/quic_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using hv::relay::HelloVerdict;
  if (size == 0) return 0;
  const size_t read_len = size_t(data[0]) * 8 + 1;
  hv::ByteSpan rest(data + 1, size - 1);
  hv::Bytes reply;
  while (!rest.empty()) {
    const auto received = rest.first(std::min(read_len, rest.size()));
    rest = rest.subspan(received.size());
    if (hv::relay::quic_hello_take(reply, received)) break;
  }
  if (reply.size() > hv::relay::kQuicMaxHelloReplyLen + hv::relay::kQuicHelloChunkLen) std::abort();
  const HelloVerdict v = hv::relay::quic_judge_hello(reply);
  switch (v.kind) {
    case HelloVerdict::Kind::kOk:
      if (!v.reason.empty()) std::abort();
      break;
    case HelloVerdict::Kind::kRefused:
      if (v.reason != "relay said 401" && v.reason != "relay said 403" && v.reason != "relay said 410") std::abort();
      break;
    case HelloVerdict::Kind::kFailed:
      if (!v.reason.starts_with("relay said ") && !v.reason.starts_with("hello: ")) std::abort();
      break;
  }
  return 0;
}
