/*
 * Turns plain figures into the sentences, table rows and verdict shown to the user. The functions
 * keep no state and change nothing, so the same inputs give the same texts. Row helpers feed
 * stream_rows, while the output of stage_rows can be joined into one log line. Most texts are
 * picked by a chain of early returns in which the first match wins, so moving a check changes what
 * the user reads.
 */
#include "desktop/session/rate/status_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace hv::session {
namespace {

// Text made only of whitespace gives an empty view, and past that check the search from the end
// must succeed. For " a b " the first hit is 1 and the last is 3, so three characters are kept.
// The result points into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string or_default(const std::string& s, std::string_view fallback) {
  return s.empty() ? std::string(fallback) : s;
}

// Sharing is tested first, so a sharer reads about the outgoing rate and never about receiving.
// The voice offset is shown without its sign: -12 reads as 12 ms.
std::string screen_row(const StatusTextInputs& in) {
  // The rate is the ceiling the rate control allows; a still picture sends far less.
  if (in.sharing) return fmt::format("Up to {} kbit/s at up to {:.0f} fps ({})", in.rate / 1000, in.fps_plan, in.rc_state);
  if (!in.screen_on) return "Nobody sharing";
  if (in.daw.source == "app" || in.daw.source == "plugin") {
    return fmt::format("Receiving, {} frames, held {:.0f} ms to match the DAW audio", in.rx_frames, in.daw.delay_ms);
  }
  return fmt::format("Receiving, {} frames, in sync with voice within {:.0f} ms", in.rx_frames,
                     std::abs(in.av_offset_ms));
}

// The buffer shown is the largest target among the voices, cut to whole milliseconds. Repairs are
// pooled over all voices, so 980 decoded and 20 concealed pieces give 2.0%. The floor of 1 in the
// divisor gives 0.0% when nothing has arrived.
std::string voice_row(const std::vector<VoiceStatsRow>& rows) {
  if (rows.empty()) return "Nobody talking";
  size_t talking = 0;
  double target = 0;
  uint64_t decoded = 0, concealed = 0;
  for (const VoiceStatsRow& r : rows) {
    if (r.level > 0.01f) ++talking;
    target = std::max(target, r.target_ms);
    decoded += r.decoded;
    concealed += r.concealed;
  }
  const double repaired = double(concealed) * 100.0 / double(std::max<uint64_t>(decoded + concealed, 1));
  return fmt::format("{} talking, buffer {} ms, {:.1f}% repaired", talking, static_cast<int64_t>(target), repaired);
}

}  // namespace

// An empty result means there is nothing to point out. The host is warned when the DAW sender is
// someone else or nobody. Others are told when sender and room host are both known and differ, or
// when only the room host is known. With an unknown room host they get no note.
std::string daw_note_text(const StatusTextInputs& in) {
  const DawFigures& d = in.daw;
  if (!d.present || !d.welcomed) return {};
  if (in.i_am_host) {
    if (d.host_uid != in.own_uid) {
      return "Your DAW audio isn't going out yet: put Halvern Session on your master track and set it to Send.";
    }
    return {};
  }
  if (d.host_uid != 0 && in.room_host_uid != 0 && in.room_host_uid != d.host_uid) {
    return fmt::format("DAW audio comes from {}, the screen from {}.", or_default(d.host_name, "someone else"),
                       in.host_name);
  }
  if (d.host_uid == 0 && in.room_host_uid != 0) {
    return fmt::format("No DAW audio yet: {}'s plugin isn't sending.", in.host_name);
  }
  return {};
}

std::string daw_row_text(const StatusTextInputs& in) {
  const DawFigures& d = in.daw;
  if (!d.present) return "Not received in the app";
  // This comes before the checks on the app's own playback, because while the plugin plays, the
  // app is silent whatever its settings say.
  if (d.plugin_fresh) return "Playing in your Halvern plugin (the app stays quiet to avoid double sound)";
  // Zero means nobody is sending, and own_uid is also 0 until it is found. Without the first test,
  // those two zeros would match and claim that the user is sending.
  if (d.host_uid != 0 && d.host_uid == in.own_uid) return "You are sending it from your DAW";
  if (!d.daw_audio_copy) return "Off in the app";
  if (d.active) {
    return fmt::format("{} from {}, buffer {:.0f} ms, {:.1f}% repaired, {:.0f} kbit/s",
                       or_default(d.playout_codec, "Audio"), or_default(d.host_name, "the host"), d.avg_depth_ms,
                       d.loss * 100.0, d.kbps);
  }
  if (d.host_uid != 0) return "Waiting for audio";
  return "Nobody is sending DAW audio";
}

// A label that starts with a codec word only names the format, so it is wrapped: "FLAC stereo"
// becomes "DAW master (FLAC stereo)". Other labels are shown as they are, after trimming. The
// comparison respects case, which is why one word is listed in two spellings.
std::string playing_text(const DawFigures& daw) {
  if (daw.host_uid == 0) return {};
  const std::string_view label = trim(daw.codec_label);
  if (label.empty()) return "DAW master";
  static constexpr std::array<std::string_view, 5> kCodecWords = {"PCM", "FLAC", "Opus", "Lossless", "lossless"};
  for (std::string_view word : kCodecWords) {
    if (label.starts_with(word)) return fmt::format("DAW master ({})", label);
  }
  return std::string(label);
}

std::vector<StatusRow> stream_rows(const StatusTextInputs& in) {
  std::vector<StatusRow> rows;
  rows.emplace_back("DAW audio", daw_row_text(in));
  rows.emplace_back("Voice", voice_row(in.voice_rows));
  rows.emplace_back("Screen", screen_row(in));
  // This row is for the sharer and the repair rows below are for viewers, so the two never appear
  // together. Extra and loss are fractions: 0.2 reads as 20%.
  if (in.sharing) {
    rows.emplace_back("Picture protection",
                      in.parity_on ? fmt::format("Parity on: {:.0f}% extra for loss up to {:.1f}%, {} parity pieces sent",
                                                 in.parity_extra * 100.0, in.loss_estimate * 100.0, in.parity_pieces)
                                   : "Parity off (no viewer takes it, or the picture goes over the WebSocket)");
  }
  if (!in.sharing && in.screen_on && !in.i_am_host) {
    rows.emplace_back("Picture repair",
                      fmt::format("{} frames restored by parity, {} resent, {} lost{}", in.frames_restored,
                                  in.frames_resent, in.frames_lost,
                                  in.parity_seen_recently ? "" : " (no parity from this host or relay)"));
    // Without clicks the row is left out, so the zero fallbacks below apply only to a percentile
    // that is missing despite a nonzero count.
    if (in.clicks.count > 0) {
      rows.emplace_back("Click to picture",
                        fmt::format("{:.0f} ms typical, {:.0f} ms slow ({:.0f} ms of it on the host; last {} clicks)",
                                    in.clicks.p50_ms.value_or(0), in.clicks.p90_ms.value_or(0),
                                    in.clicks.host_p50_ms.value_or(0), in.clicks.count));
    }
  }
  rows.emplace_back("Cameras",
                    in.num_cameras == 0 ? std::string("None on") : fmt::format("{} on (lowest priority)", in.num_cameras));
  return rows;
}

// One way is estimated as half the round trip in whole milliseconds, so 45 gives 22. The DAW and
// screen rows appear only while those streams are in use.
std::vector<StatusRow> stage_rows(const StatusTextInputs& in) {
  std::vector<StatusRow> rows;
  rows.emplace_back("Network round trip", fmt::format("{} ms (one way ~{} ms)", in.rtt_ms, in.rtt_ms / 2));
  for (const VoiceStatsRow& r : in.voice_rows) {
    rows.emplace_back(fmt::format("Voice {}", r.peer),
                      fmt::format("buffer {:.0f} ms (target {:.0f}, sync floor {:.0f}), jitter {:.0f} ms",
                                  r.buffered_ms, r.target_ms, r.hint_ms, r.jitter_ms));
  }
  const DawFigures& d = in.daw;
  if (d.active) {
    rows.emplace_back("DAW audio",
                      fmt::format("buffer {:.0f} ms (target {}, gap peak {:.0f}) + decoded {:.0f} + device {:.0f} = "
                                  "{:.0f} ms after arrival",
                                  d.avg_depth_ms, d.target_ms, d.max_gap_ms, d.ring_ms, d.device_latency_ms,
                                  d.total_delay_ms));
  }
  if (in.screen_on && !in.i_am_host) {
    // The room starts with the largest 64-bit value as its best transit. The cap shows that as
    // 10000 ms instead of an absurdly long number.
    const double transit_ms = double(std::min<uint64_t>(in.best_transit_us, 10000000)) / 1000.0;
    rows.emplace_back("Screen", fmt::format("best transit {:.0f} ms, held {:.0f} ms for sync ({})", transit_ms,
                                            d.delay_ms, d.source));
  }
  rows.emplace_back("Voice output queue", fmt::format("{} ms", in.voice_out_queue_ms));
  return rows;
}

// Pairs are joined in their given order, for example "latency: A: 1 ms | B: 2 ms". An empty list
// leaves just the prefix.
std::string latency_log_line(const std::vector<StatusRow>& stages) {
  std::string line = "latency: ";
  for (size_t i = 0; i < stages.size(); ++i) {
    if (i > 0) line += " | ";
    line += stages[i].first;
    line += ": ";
    line += stages[i].second;
  }
  return line;
}

// Picks one sentence and one level by priority: connection status, then music gaps, then the
// sharer's rate trouble, then loss and delay. A lower problem stays hidden while a higher one
// holds.
LinkVerdict link_verdict(const StatusTextInputs& in) {
  if (in.status == "stopped") return {in.stop_reason, "down"};
  if (in.status == "reconnecting") {
    // The relay move is recognised by this wording inside the stop reason, so the phrase must stay
    // in step with whoever sets it. It turns an alarming "down" into "ok".
    if (in.stop_reason.find("moved to another relay") != std::string::npos) {
      return {"Moving to a faster Halvern server - back in a moment", "ok"};
    }
    return {"Connection lost - reconnecting by itself", "down"};
  }
  if (in.status == "connecting") return {"Connecting to Halvern...", "down"};

  const uint64_t rtt = in.rtt_ms;
  const std::string tail = rtt != 0 ? fmt::format(" (delay {} ms)", rtt) : std::string();
  std::optional<double> down, up;
  // Loss figures count only while QUIC is up. They are in thousandths, so 30 becomes 0.03, or 3%.
  // An empty value means unknown and triggers no loss message.
  if (in.quic_up) {
    if (in.down_loss_pm) down = *in.down_loss_pm / 1000.0;
    if (in.up_loss_pm) up = *in.up_loss_pm / 1000.0;
  }

  const DawFigures& d = in.daw;
  bool music_ok = true;
  // Music is judged only when the app itself plays someone's DAW audio. If the plugin plays it, or
  // the user is the sender, the app's loss figure says nothing about what is heard.
  if (d.active && d.daw_audio_copy && !d.plugin_fresh && (d.host_uid == 0 || d.host_uid != in.own_uid)) {
    music_ok = d.loss < 0.03;
  }
  if (!music_ok) {
    const double gaps = std::max(up.value_or(0.0), down.value_or(0.0));
    // The shorter delay setting is named before any network cause, as the user can undo it at
    // once. After that, loss from 1.5% in either direction blames the network, a lower bar than
    // the 3% used below.
    if (in.low_delay) return {"Music has gaps - turn off Shorter delay in Settings" + tail, "poor"};
    if (gaps >= 0.015) {
      return {"Music has gaps - your network is losing data, a cable or a spot closer to the router helps" + tail,
              "poor"};
    }
    return {"Music has gaps - the connection is unsteady, pause big downloads and video streams" + tail, "poor"};
  }

  std::optional<std::string> loss_text;
  // Upload loss is named first when both directions lose data, because it affects what others
  // hear.
  if (up && *up >= 0.03) {
    loss_text = "Your upload is losing data - others may hear gaps, a cable helps";
  } else if (down && *down >= 0.03) {
    loss_text = "Your network is losing data - a cable or a spot closer to the router helps";
  }

  // The paused and congested states are checked before the bare rate, so a rate under 500 kbit/s
  // is called merely "ok" only when neither applies.
  if (in.sharing) {
    if (in.rc_state == "paused") {
      return {"Very slow connection - screen paused for a moment so voice gets through" + tail, "poor"};
    }
    if (in.rc_state == "congested") return {"Slow connection - fewer frames per second to keep text sharp" + tail, "poor"};
    if (in.rate < 500000) return {"Limited connection - screen updates a few times per second" + tail, "ok"};
  }
  // Loss is reported only up to 400 ms of delay. With 4% upload loss, 250 ms gives the loss text
  // at level "ok", while 450 ms gives the high delay text at level "poor".
  if (loss_text && rtt <= 400) return {*loss_text + tail, "ok"};
  if (rtt > 400) return {"High delay - voice may lag" + tail, "poor"};
  if (rtt > 200) return {"Good" + tail, "ok"};
  return {"Excellent" + tail, "good"};
}

}  // namespace hv::session
