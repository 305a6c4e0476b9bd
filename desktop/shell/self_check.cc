/*
 * Runs a handful of quick checks inside the program itself and prints one line for each, then the
 * data folder and the totals. The checks exercise the clock, Base64, video fragmenting, session
 * records and peer messages in memory. Each is a function returning true on success, and the
 * runner turns the number of failures into its return value.
 */
#include "desktop/shell/self_check.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/env.h"
#include "base/media_clock.h"
#include "desktop/records/peer_message.h"
#include "desktop/records/session_records.h"
#include "desktop/records/video_fragment.h"
#include "desktop/records/video_reassembler.h"

namespace hv::shell {
namespace {

// Cuts a 100 kB keyframe into fragments, feeds them to a reassembler in
// reverse order and expects the same bytes back.
bool fragment_and_reassemble() {
  Bytes picture(100'000);
  // As 7 is odd, the byte pattern repeats only every 256 bytes, so data shifted by any other
  // distance shows up in the comparison.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
  uint32_t seq = 0;
  auto msgs = records::proto_fragment_encode(records::MediaKind::kScreenVideo, picture, 1, records::kFlagKeyframe,
                                             1280, 720, 1, seq, media_clock_us(), records::kQuicChunk);
  records::VideoReassembler r;
  std::vector<records::CompletedPicture> out;
  const auto now = SystemClock::instance().now();
  for (auto it = msgs.rbegin(); it != msgs.rend(); ++it) {
    auto frag = records::video_fragment_parse(*it);
    if (!frag) return false;
    for (auto& p : records::video_rx_fragment(r, frag->media, frag->video, frag->payload, now)) out.push_back(std::move(p));
  }
  // Exactly one picture must come out: none would mean it was never completed, two that it was
  // delivered twice.
  return out.size() == 1 && out[0].data == picture && out[0].keyframe;
}

bool read_session_record() {
  const auto doc = nlohmann::json::parse(
      R"({"sid":"abcdefghijklmnopqrstuv","title":"Jam","role":"host","owner":{"name":"Ann","handle":"ann"},"members":2})");
  auto s = records::session_info_deserialize(doc);
  // The tests for `s` and `owner` come first because the later ones dereference them. The second
  // record has only a one-letter id and a title, and must be refused.
  return s && s->owner && s->owner->handle == "ann" && s->members == 2 &&
         !records::session_info_deserialize(nlohmann::json::parse(R"({"sid":"s","title":"t"})"));
}

bool peer_message_round_trip() {
  const records::Msg m = records::MsgCaption{7, "en", "hello", true, 42};
  auto back = records::msg_deserialize(records::msg_serialize(m));
  return back && *back == m;
}

}  // namespace

int run_self_check() {
  struct Check {
    std::string name;
    std::function<bool()> run;
  };
  // The Base64 sample has four bytes, not a multiple of three, so the short final group is covered
  // too.
  const std::vector<Check> checks = {
      {"media clock is monotonic", [] { const auto a = media_clock_us(); return media_clock_us() >= a; }},
      {"base64url round trip",
       [] { const uint8_t b[] = {1, 2, 3, 250}; return *base64url_decode(base64url_encode(b)) == Bytes(b, b + 4); }},
      {"fragment and reassemble a picture", fragment_and_reassemble},
      {"read a session record", read_session_record},
      {"peer message round trip", peer_message_round_trip},
  };
  int failed = 0;
  // A failed check does not end the loop, so one run reports every result.
  for (const auto& c : checks) {
    const bool ok = c.run();
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", c.name.c_str());
    failed += ok ? 0 : 1;
  }
  std::printf("data folder: %s\n", app_data_dir().c_str());
  std::printf("%zu passed, %d failed\n", checks.size() - failed, failed);
  // The result is 0 when all passed and 1 otherwise, however many failed.
  return failed == 0 ? 0 : 1;
}

}  // namespace hv::shell
