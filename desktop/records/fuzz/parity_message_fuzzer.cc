// The two readers of outside bytes here: parity_message_read on a body, and
// the fragment checks of fec_encode_parity on a list of messages (input
// split at 0xFF 0xFF 0xFF 0xFF; the first byte is the parity count asked for).
#include <cstdlib>
#include <span>
#include <vector>

#include "desktop/records/parity_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const hv::ByteSpan input(data, size);
  if (const auto m = hv::records::parity_message_read(input)) {
    if (m->shard.size() != m->params.shard_size || size != hv::records::kParityHeadLen - 20 + m->shard.size())
      std::abort();
    if (m->video.index >= m->params.parity_count || m->video.count == 0) std::abort();
  }

  if (size == 0) return 0;
  std::vector<hv::ByteSpan> messages;
  size_t start = 1;
  for (size_t i = 1; i + 4 <= size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xFF && data[i + 2] == 0xFF && data[i + 3] == 0xFF) {
      messages.push_back(input.subspan(start, i - start));
      start = i + 4;
      i += 3;
    }
  }
  messages.push_back(input.subspan(start));
  uint32_t seq = 0;
  const auto parity = hv::records::fec_encode_parity(messages, data[0], seq);
  if (seq != parity.size()) std::abort();
  for (const auto& msg : parity)
    if (msg.size() < hv::records::kParityHeadLen || !hv::records::parity_message_read(hv::ByteSpan(msg).subspan(20)))
      std::abort();
  return 0;
}
