// VideoReassembler: puts received video fragments (kinds 2 and 4) back into
// pictures, repairs them from parity fragments (kind 13) through forward error
// correction, decides when a missing fragment is worth a NACK and when a
// picture is lost, and hands completed pictures out strictly in frame_id order,
// starting at a keyframe.
//
// Owned by its caller, who serialises every call (the session's room lock);
// no lock of its own. Time comes in as `now` on every call; nothing here reads
// a clock, blocks or sleeps. Payloads are copied on insert; memory stays under
// 64 pending pictures, 16 MiB in all and 4 MiB of data per picture.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "desktop/fec/fec.h"
#include "desktop/records/media_header.h"
#include "desktop/records/video_fragment.h"

namespace hv::records {

inline constexpr size_t kMaxPendingPictures = 64;
inline constexpr uint64_t kMaxBufferedLen = 16u << 20;
inline constexpr uint64_t kMaxPictureDataLen = 4u << 20;

// Rebuilds the data payloads of one picture from data and parity slots, or
// nullopt. The reassembler calls it through this pointer so tests can supply
// a simple code; the default is fec::fec_recover.
using FecRecoverFn = std::optional<std::vector<Bytes>> (*)(std::span<const std::optional<Bytes>> data,
                                                           std::span<const std::optional<Bytes>> parity,
                                                           const fec::ParityParams& params);

struct CompletedPicture {
  Bytes data;
  uint32_t frame_id = 0;
  uint64_t sent_us = 0;
  bool keyframe = false;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t generation = 0;
  bool nacked = false;
  bool repaired = false;
  // Filled by the media receiver from the picture's side data.
  std::optional<Bytes> damage_map;
  bool operator==(const CompletedPicture&) const = default;
};

struct ExpireResult {
  std::vector<CompletedPicture> pictures;
  bool keyframe_needed = false;
};

struct NackEntry {
  uint32_t frame_id = 0;
  std::vector<uint16_t> missing;  // ascending; {0xFFFF} for a whole picture
  bool operator==(const NackEntry&) const = default;
};

// Counters that survive a reset; they feed the viewer statistics.
struct ReassemblerCounters {
  uint64_t delivered = 0;
  uint64_t lost = 0;
  uint64_t after_nack = 0;
  uint64_t repaired = 0;
  uint64_t keyframe_arriving = 0;
  bool operator==(const ReassemblerCounters&) const = default;
};

class VideoReassembler {
 public:
  using TimePoint = Clock::TimePoint;
  using Duration = Clock::Duration;

  explicit VideoReassembler(FecRecoverFn recover = &fec::fec_recover) : recover_(recover) {}

  const ReassemblerCounters& counters() const { return counters_; }
  std::optional<uint32_t> next() const { return next_; }
  bool resyncing() const { return resync_; }
  size_t num_pending() const { return pictures_.size(); }
  uint64_t buffered_len() const { return buffered_; }
  bool is_pending(uint32_t frame_id) const { return pictures_.contains(frame_id); }

 private:
  struct PendingPicture {
    std::vector<std::optional<Bytes>> data;
    std::vector<std::optional<Bytes>> parity;
    TimePoint first_at{}, last_at{};
    std::optional<TimePoint> last_nack;
    uint64_t sent_us = 0;
    uint64_t data_bytes = 0, all_bytes = 0;
    std::optional<fec::ParityParams> parity_params;
    uint16_t count = 0, received = 0, parity_received = 0;
    uint16_t width = 0, height = 0, generation = 0;
    bool keyframe = false, nacked = false, placeholder = true;
    bool fec_done = false, fec_failed = false;
    uint8_t nack_count = 0;
    bool complete() const { return !placeholder && count > 0 && received == count; }
  };

  friend std::vector<CompletedPicture> video_rx_fragment(VideoReassembler&, const MediaHeader&,
                                                         const VideoFragmentHeader&, ByteSpan, TimePoint);
  friend std::vector<CompletedPicture> video_rx_parity(VideoReassembler&, const MediaHeader&,
                                                       const VideoFragmentHeader&, const fec::ParityParams&,
                                                       ByteSpan, TimePoint);
  friend Duration video_rx_repair_wait(VideoReassembler&, Duration, TimePoint);
  friend ExpireResult video_rx_expire(VideoReassembler&, TimePoint, Duration);
  friend std::vector<NackEntry> video_rx_collect_nacks(VideoReassembler&, TimePoint, Duration, Duration);
  friend void video_rx_reset(VideoReassembler&);

  bool admit(uint32_t frame_id, TimePoint now);
  PendingPicture& find_or_create(uint32_t frame_id, TimePoint now);
  void make_room();
  void setup_placeholder(PendingPicture& p, uint16_t count, TimePoint now);
  void take_meta(PendingPicture& p, const MediaHeader& h, const VideoFragmentHeader& v);
  void try_fec(PendingPicture& p);
  void remove(uint32_t frame_id);
  void remove_older_than(uint32_t frame_id);
  std::optional<uint32_t> newest_complete_keyframe(std::optional<uint32_t> newer_than) const;
  void hand_out(std::vector<CompletedPicture>& out);
  CompletedPicture take(uint32_t frame_id);
  bool fec_active(TimePoint now) const;
  Duration plain_wait() const;
  bool worth_waiting(const PendingPicture& p, TimePoint now, Duration wait, bool fec_active) const;
  bool keyframe_arriving(bool at_or_after_next, TimePoint now, Duration wait) const;

  FecRecoverFn recover_;
  std::optional<uint32_t> next_;
  std::optional<uint32_t> highest_;
  Duration rtt_ = std::chrono::milliseconds(100);
  std::optional<TimePoint> last_progress_;
  std::optional<TimePoint> last_parity_;
  std::unordered_map<uint32_t, PendingPicture> pictures_;
  uint64_t buffered_ = 0;
  ReassemblerCounters counters_;
  bool resync_ = true;
};

// Stores one data fragment and returns the pictures now ready, in order.
// Fragments that are invalid, duplicate, older than the next picture or over
// a memory limit are dropped.
std::vector<CompletedPicture> video_rx_fragment(VideoReassembler& r, const MediaHeader& media,
                                                const VideoFragmentHeader& video, ByteSpan payload,
                                                Clock::TimePoint now);
// Stores one parity fragment (`video` carries the picture's frame_id and data
// fragment count and the parity index) and returns the pictures now ready.
std::vector<CompletedPicture> video_rx_parity(VideoReassembler& r, const MediaHeader& media,
                                              const VideoFragmentHeader& video, const fec::ParityParams& params,
                                              ByteSpan parity, Clock::TimePoint now);
// Stores `rtt` (10..1000 ms) and gives how long a missing fragment is waited for.
Clock::Duration video_rx_repair_wait(VideoReassembler& r, Clock::Duration rtt, Clock::TimePoint now);
// Gives up pictures no longer worth waiting for; may ask for a keyframe.
ExpireResult video_rx_expire(VideoReassembler& r, Clock::TimePoint now, Clock::Duration wait);
// The NACKs due now, sorted from the next picture on; records them as sent.
std::vector<NackEntry> video_rx_collect_nacks(VideoReassembler& r, Clock::TimePoint now,
                                              Clock::Duration spacing, Clock::Duration wait);
// Empties the reassembler and waits for a keyframe again; counters stay.
void video_rx_reset(VideoReassembler& r);

}  // namespace hv::records
