// Control messages and handshake logs: anything accepted re-encodes to the same bytes.
#include <cstdlib>

#include "base/byte_writer.h"
#include "desktop/e2e/control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::e2e;
  const hv::ByteSpan in(data, size);
  // Because the head carries its own payload length, a decoder that tolerated trailing bytes would
  // show up as a re-encoding shorter than the input.
  if (auto m = control_decode(in)) {
    if (control_encode(m->op, m->epoch, m->payload) != hv::Bytes(in.begin(), in.end())) std::abort();
  }
  if (auto log = handshake_log_decode(in)) {
    // Rebuilds the log big-endian: a log with one 5-byte handshake takes 2 + 8 + 4 + 5 = 19 bytes.
    hv::Bytes again;
    hv::ByteWriter w(again);
    w.write_u16_be(uint16_t(log->size()));
    for (const LoggedHandshake& e : *log) {
      w.write_u64_be(e.epoch);
      w.write_u32_be(uint32_t(e.handshake.size()));
      w.write(e.handshake);
    }
    if (again != hv::Bytes(in.begin(), in.end())) std::abort();
  }
  return 0;
}
