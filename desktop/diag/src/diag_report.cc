/*
 * Turns samples and events into a JSON report, whole or cut to kDiagReportMaxLen, and into a plain
 * text listing for reading. Elements are dumped to strings one by one, and ReportParts joins them
 * between fixed pieces, so lengths are known before any text is assembled. The limited report then
 * goes through an address check, and a hit leads to a second build with several text fields
 * emptied. Samples and events are expected oldest first throughout.
 */
#include "desktop/diag/diag_report.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/log.h"
#include "desktop/diag/diag_text.h"

namespace hv::shell {
namespace {

using nlohmann::json;

// With the replace handler, invalid UTF-8 in a string comes out as U+FFFD; the library's default
// would throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// An empty id passes, because all_of is true for an empty range.
bool plain_session_id(const std::string& sid) {
  if (sid.size() > 64) return false;
  return std::all_of(sid.begin(), sid.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The report as the compact dump of one object with its keys in byte order,
// assembled from the elements' own dumps so that a cut report is only a
// different choice of elements. The members around the two arrays are fixed.
class ReportParts {
 public:
  // Version, tunnel and link are scrubbed and cut to 16 characters here; platform, role and the
  // session id go in as given. The length tables come last because they are computed from the
  // stored dumps.
  ReportParts(const DiagReportInput& in, std::vector<std::string> samples, std::vector<std::string> events)
      : samples_(std::move(samples)), events_(std::move(events)) {
    const json net = {{"vpn", in.net.vpn},
                      {"vpn_kind", diag_scrub_text(in.net.tunnel, 16)},
                      {"link", diag_scrub_text(in.net.link, 16)}};
    // The pieces are written by hand in the order app, events, net, platform, role, samples, sid.
    // A new key has to go in at its sorted place, or the text no longer equals the library's own
    // dump.
    head_ = "{\"app\":" + dump(diag_scrub_text(in.version, 16)) + ",\"events\":[";
    middle_ = "],\"net\":" + dump(net) + ",\"platform\":" + dump(in.platform) + ",\"role\":" + dump(in.role) +
              ",\"samples\":[";
    tail_ = "],\"sid\":" + (in.sid ? dump(*in.sid) : std::string("null")) + "}";
    sample_len_ = suffix_lengths(samples_);
    event_len_ = suffix_lengths(events_);
  }

  // The length of the report without the oldest `drop_samples` samples and
  // `drop_events` events.
  size_t length(size_t drop_samples, size_t drop_events) const {
    // Adds up stored numbers without touching the elements, so it can be called in a loop. Each
    // argument may go up to the element count, where the table holds 0.
    return head_.size() + event_len_[drop_events] + middle_.size() + sample_len_[drop_samples] + tail_.size();
  }

  std::string text(size_t drop_samples, size_t drop_events) const {
    std::string out;
    out.reserve(length(drop_samples, drop_events));
    out += head_;
    append_joined(out, events_, drop_events);
    out += middle_;
    append_joined(out, samples_, drop_samples);
    out += tail_;
    return out;
  }

 private:
  // [i]: the length of the elements from i on, joined by commas.
  static std::vector<size_t> suffix_lengths(const std::vector<std::string>& items) {
    // The extra last entry stands for "nothing left". Elements of 3, 4 and 5 bytes give {14, 10,
    // 5, 0}: 5, then 5 + 4 + a comma, then 10 + 3 + a comma.
    std::vector<size_t> len(items.size() + 1, 0);
    for (size_t i = items.size(); i-- > 0;) len[i] = len[i + 1] + items[i].size() + (i + 1 < items.size() ? 1 : 0);
    return len;
  }
  static void append_joined(std::string& out, const std::vector<std::string>& items, size_t from) {
    for (size_t i = from; i < items.size(); ++i) {
      if (i > from) out += ',';
      out += items[i];
    }
  }

  std::vector<std::string> samples_, events_;
  std::vector<size_t> sample_len_, event_len_;
  std::string head_, middle_, tail_;
};

std::vector<std::string> dump_samples(std::span<const records::DiagSample> samples) {
  std::vector<std::string> out;
  out.reserve(samples.size());
  for (const records::DiagSample& s : samples) out.push_back(dump(records::diag_sample_serialize(s)));
  return out;
}

std::vector<std::string> dump_events(std::span<const records::DiagEvent> events) {
  std::vector<std::string> out;
  out.reserve(events.size());
  for (const records::DiagEvent& e : events) out.push_back(dump(records::diag_event_serialize(e)));
  return out;
}

// The unsigned difference wraps when t is older, and the cast turns it back into a negative
// number. Division cuts toward zero: 1,000,000 against 1,003,900 is -3900 ms and prints as "  -3".
std::string seconds_before(uint64_t t, uint64_t newest) {
  const int64_t diff = static_cast<int64_t>(t - newest);
  return fmt::format("{:>4}", diff / 1000);
}

// Host figures win when a sample carries both host and viewer figures.
std::string screen_column(const records::DiagSample& s) {
  if (s.host) {
    const records::VideoSendStats& h = *s.host;
    return fmt::format("send {}x{} of {}x{} /{} {:.0f}/{:.0f} fps {} kbit/s {}{} enc {:.1f}/{:.1f} ms {} {} cong+{} skip+{}",
                       h.send_w, h.send_h, h.cap_w, h.cap_h, h.scale, h.fps_sent, h.fps_plan, h.video_kbps_target,
                       h.encoder, h.encoder_hw ? " hw" : " sw", h.enc_ms_avg, h.enc_ms_max, h.mode, h.rc_state,
                       h.congested_events, h.frames_skipped);
  }
  if (s.viewer) {
    const records::VideoRecvStats& v = *s.viewer;
    return fmt::format("rx {}x{} {:.0f} fps in, {:.0f} decoded ({:.1f} ms), {:.0f} drawn, late {} ms, lost {}", v.rx_w,
                       v.rx_h, v.fps_received, v.fps_decoded, v.decode_ms, v.fps_rendered, v.late_ms, v.frames_lost);
  }
  return "-";
}

}  // namespace

std::string diag_build_report(const DiagReportInput& input, std::span<const records::DiagSample> samples,
                              std::span<const records::DiagEvent> events) {
  return ReportParts(input, dump_samples(samples), dump_events(events)).text(0, 0);
}

DiagReport diag_build_report_limited(const DiagReportInput& input, std::span<const records::DiagSample> samples,
                                     std::span<const records::DiagEvent> events) {
  DiagReportInput in = input;
  // Works on a copy of the input; an id that is too long or has other characters becomes null, and
  // the report is still built.
  if (in.sid && !plain_session_id(*in.sid)) in.sid.reset();
  const size_t n = samples.size(), m = events.size();

  // Samples go before events, the oldest first. So the events (small) are
  // written first, and the samples from the newest back only as long as they
  // fit: the report holds the newest samples that fit beside all events,
  // and no sample is written only to be dropped.
  std::vector<std::string> event_dumps = dump_events(events);
  // Gives the exact size of everything except samples. The event dumps are copied here because
  // they are needed again for the final parts below.
  const ReportParts without_samples(in, {}, event_dumps);
  size_t drop_e = 0;
  while (without_samples.length(0, drop_e) > kDiagReportMaxLen && drop_e < m) ++drop_e;
  std::vector<std::string> kept;  // newest first
  // Once an event had to go, no sample is tried, even if the dropped event left some room.
  if (drop_e == 0) {
    size_t room = kDiagReportMaxLen - without_samples.length(0, 0);
    for (size_t i = n; i-- > 0;) {
      std::string dumped = dump(records::diag_sample_serialize(samples[i]));
      // The comma is charged to every kept sample but the first. With 21 bytes of room, two dumps
      // of 10 bytes fit exactly: 10, then 11.
      const size_t need = dumped.size() + (kept.empty() ? 0 : 1);
      // Stops at the first sample that does not fit rather than trying smaller, older ones. The
      // kept samples are thus an unbroken run at the end of the input, which drop_s relies on.
      if (need > room) break;
      room -= need;
      kept.push_back(std::move(dumped));
    }
  }
  const size_t drop_s = n - kept.size();
  std::reverse(kept.begin(), kept.end());
  const ReportParts parts(in, std::move(kept), std::move(event_dumps));
  // The parts hold just the kept samples but still all the event dumps, so the drop counts passed
  // are 0 and drop_e.
  DiagReport out{parts.text(0, drop_e), n - drop_s, m - drop_e};
  // Checking the finished text also covers strings that were not scrubbed on the way in, such as
  // the encoder name.
  if (!diag_address_like(out.text)) return out;

  log_warn("hv_engine::diag", "diag: address-like text found, sending numbers only");
  std::vector<records::DiagSample> kept_samples(samples.begin() + static_cast<ptrdiff_t>(drop_s), samples.end());
  std::vector<records::DiagEvent> kept_events(events.begin() + static_cast<ptrdiff_t>(drop_e), events.end());
  // Details are emptied but the events stay, so the counts already in `out` remain right. The kind
  // is kept.
  for (records::DiagEvent& e : kept_events) e.detail.clear();
  for (records::DiagSample& s : kept_samples) {
    if (!s.host) continue;
    s.host->encoder.clear();
    s.host->mode.clear();
  }
  out.text = ReportParts(in, dump_samples(kept_samples), dump_events(kept_events)).text(0, 0);
  return out;
}

std::string diag_recent_text(std::span<const records::DiagSample> samples, std::span<const records::DiagEvent> events,
                             const NetInfo& net) {
  std::string out = fmt::format("network: link {}, vpn {}{}\n", net.link.empty() ? "unknown" : net.link,
                                net.vpn ? "yes" : "no", net.vpn ? " (" + net.tunnel + ")" : "");
  out += "last 60 s (t, rtt min/avg/max ms, jitter, up/down kbit/s video+audio+voice+ctl, backlog ms, cpu %, screen):\n";
  // The last sample is the zero point for events too, so an event after it shows a positive
  // number. Without samples the zero point is 0 and the event's full time is shown in seconds.
  const uint64_t newest = samples.empty() ? 0 : samples.back().t;
  for (const records::DiagSample& s : samples) {
    out += fmt::format("{} s  rtt {}/{}/{} j{}  up {}+{}+{}+{}  down {}+{}+{}+{}  q{}  cpu {:.0f}  {}\n",
                       seconds_before(s.t, newest), s.rtt_min_ms, s.rtt_avg_ms, s.rtt_max_ms, s.jitter_ms,
                       s.up_video_kbps, s.up_audio_kbps, s.up_voice_kbps, s.up_control_kbps, s.down_video_kbps,
                       s.down_audio_kbps, s.down_voice_kbps, s.down_control_kbps, s.backlog_age_ms, s.cpu_pct,
                       screen_column(s));
  }
  for (const records::DiagEvent& e : events) {
    out += fmt::format("event {} s  {} {}\n", seconds_before(e.t, newest), e.kind, e.detail);
  }
  return out;
}

}  // namespace hv::shell
