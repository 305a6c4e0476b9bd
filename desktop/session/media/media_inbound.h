// The reading of one received media message before the session hands it to
// a receiver: the header's acceptance rules and the checks of each kind.
// Pure and stateless, so the fuzzer and the benchmark reach them without a
// session; the views borrow the message's bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "desktop/records/media_header.h"
#include "desktop/records/parity_message.h"
#include "desktop/records/video_fragment.h"

namespace hv::session {

inline constexpr size_t kMaxAppDataInLen = 4096;
inline constexpr size_t kMaxTileMessageLen = 65536;

// A received message that one of the session's receivers takes.
struct MediaInbound {
  records::MediaHeader head;
  ByteSpan body;
  std::optional<records::FragmentView> fragment;  // kinds 2 and 4
  std::optional<records::ParityMessage> parity;  // kind 13
};

// Nothing for a message to drop: a header that fails its rules; a screen or
// camera fragment under 37 bytes, with index >= count or count > 512; an
// invalid parity message; application data over 4,096 bytes or without a
// sender; refinement tiles over 65,536 bytes; and the kinds nobody takes
// (6, 7, 8, 11).
std::optional<MediaInbound> media_inbound_read(ByteSpan message);

}  // namespace hv::session
