// The message decoder never crashes, and whatever it accepts re-encodes to
// the same bytes; trees that decode are checked for shape without crashing.
#include <cstdlib>

#include "desktop/e2e/mls/src/codec.h"
#include "desktop/e2e/mls/messages.h"
#include "desktop/e2e/mls/mls.h"
#include "desktop/e2e/mls/src/ratchet_tree.h"

using namespace hv;
using namespace hv::mls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan input(data, size);
  MlsMessage message;
  if (decode_exact(input, message)) {
    if (encode_to_bytes(message) != Bytes(input.begin(), input.end())) std::abort();
    if (const auto* gi = std::get_if<GroupInfo>(&message.body)) (void)group_info_members(*gi);
  }
  RatchetTreeWire wire;
  if (decode_exact(input, wire)) {
    if (encode_to_bytes(wire) != Bytes(input.begin(), input.end())) std::abort();
    if (auto tree = RatchetTree::from_wire(wire)) {
      (void)tree->tree_hash();
      (void)tree->parent_hashes_valid();
    }
  }
  return 0;
}
