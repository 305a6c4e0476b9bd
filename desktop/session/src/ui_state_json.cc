// Writes UiState straight into one growing text, without a document tree.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"
#include "desktop/session/ui_state.h"

namespace hv::session {
namespace {

// Turns a UiState into one JSON text in a single pass. Writer appends to one string and keeps a
// flag that tells whether the next item needs a comma before it. The helpers for the nested views
// all write into the same Writer, and ui_state_json calls them in the order of the keys. Writer
// does not check the structure: callers must balance each open with its close and follow each key
// with exactly one value.
class Writer {
 public:
  // Moves the text out, so this is the last call on a Writer.
  std::string take() { return std::move(out_); }

  // Leaves fresh_ set so that the value's own comma() adds nothing after the colon. After an open
  // brace, key("me"), integer(3), key("host") gives "me":3,"host": because integer cleared the
  // flag and the second key then wrote the comma.
  void key(std::string_view k) {
    comma();
    quoted(k);
    out_ += ':';
    fresh_ = true;  // the value follows without a comma
  }
  // A bracket is itself a value, so it may need a comma before it; its first element must not have
  // one, hence the flag set afterwards.
  void open(char c) {
    comma();
    out_ += c;
    fresh_ = true;
  }
  // Clearing the flag matters for an empty container: open has just set it, and without this the
  // item after [] would get no comma.
  void close(char c) {
    out_ += c;
    fresh_ = false;
  }

  void text(std::string_view s) {
    comma();
    quoted(s);
    fresh_ = false;
  }
  // Writes no comma and leaves the flag alone, so both key and text can use it. The loop header
  // has no increment because each branch moves i itself: by one for ASCII and malformed bytes, by
  // the sequence length otherwise.
  void quoted(std::string_view s) {
    out_ += '"';
    for (size_t i = 0; i < s.size();) {
      // Where char is signed, bytes from 0x80 up would be negative, miss the test below and end up
      // in the control character branch.
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        // Titles and labels come from other programs: a malformed sequence
        // becomes U+FFFD, one per byte, so the text stays valid JSON.
        char32_t cp = 0;
        const size_t len = utf8_decode(s, i, cp);
        if (len == 0) {
          out_ += "\xEF\xBF\xBD";
          // Moving on by a single byte lets decoding pick up again at the next valid sequence, so
          // one bad byte does not swallow the good text after it.
          ++i;
        } else {
          out_.append(s.substr(i, len));
          i += len;
        }
        continue;
      }
      ++i;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out_ += buf;
          } else {
            out_ += static_cast<char>(c);
          }
      }
    }
    out_ += '"';
  }
  void boolean(bool b) { scalar(b ? "true" : "false"); }
  void null() { scalar("null"); }
  template <class Int>
  void integer(Int v) {
    // Room for any 64-bit value: the longest, -9223372036854775808, takes 20 characters. to_chars
    // writes no terminator, so the length comes from r.ptr.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    scalar(std::string_view(buf, r.ptr - buf));
  }
  template <class Float>
  void real(Float v) {
    // JSON has no NaN or infinity, so these go out as null. Readers must therefore expect null
    // wherever a real is written.
    if (!std::isfinite(v)) return null();
    char buf[40];
    // The type is kept as passed in: a float 0.1f gives 0.1, where widening it to double first
    // would give 0.10000000149011612. The output does not depend on the locale, so the decimal
    // sign stays a point.
    auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest form that reads back
    scalar(std::string_view(buf, r.ptr - buf));
  }

 private:
  // Clears the flag each time, so after any value the next item gets a comma unless key or open
  // sets the flag again.
  void comma() {
    if (!fresh_ && !out_.empty()) out_ += ',';
    fresh_ = false;
  }
  void scalar(std::string_view s) {
    comma();
    out_ += s;
  }

  std::string out_;
  bool fresh_ = true;
};

// Each member is a row of peer, uid and name without keys. Position alone gives the meaning, so
// changing the order here changes the format for the reader. An empty list gives [].
void member_refs(Writer& w, const std::vector<MemberRef>& list) {
  w.open('[');
  for (const auto& m : list) {
    w.open('[');
    w.integer(m.peer);
    w.integer(m.uid);
    w.text(m.name);
    w.close(']');
  }
  w.close(']');
}

// Pairs in an array instead of an object keep the rows in order and allow the same label twice.
void text_rows(Writer& w, const std::vector<TextRow>& rows) {
  w.open('[');
  for (const auto& [label, value] : rows) {
    w.open('[');
    w.text(label);
    w.text(value);
    w.close(']');
  }
  w.close(']');
}

template <class Int>
void int_list(Writer& w, const std::vector<Int>& list) {
  w.open('[');
  for (auto v : list) w.integer(v);
  w.close(']');
}

void e2e_view(Writer& w, const E2eView& e) {
  w.open('{');
  // The comma operator finishes the key before the value starts, so the pair on each line is
  // written in that order.
  w.key("state"), w.text(e.state);
  w.key("code"), w.text(e.code);
  w.key("prev_code"), w.text(e.prev_code);
  w.key("epoch"), w.integer(e.epoch);
  // Rows of uid, devices and app, again told apart by position only.
  w.key("members"), w.open('[');
  for (const auto& m : e.members) {
    w.open('[');
    w.integer(m.uid);
    w.integer(m.devices);
    w.text(m.app);
    w.close(']');
  }
  w.close(']');
  w.key("waiting"), int_list(w, e.waiting);
  w.key("forged"), int_list(w, e.forged);
  w.key("unverified"), int_list(w, e.unverified);
  w.key("recording"), int_list(w, e.recording);
  w.key("refusal"), w.text(e.refusal);
  w.key("refusal_kind"), w.text(e.refusal_kind);
  w.key("warning"), w.text(e.warning);
  w.key("audio_only"), w.boolean(e.audio_only);
  w.key("plugin_note"), w.text(e.plugin_note);
  w.key("daw_ok"), w.integer(e.daw_ok);
  w.key("daw_dropped"), w.integer(e.daw_dropped);
  w.close('}');
}

void peer(Writer& w, const Peer& p) {
  w.open('{');
  w.key("peer"), w.integer(p.peer);
  w.key("uid"), w.integer(p.uid);
  w.key("name"), w.text(p.name);
  w.key("role"), w.text(p.role);
  // A boolean here, while the top-level "host" key is a number.
  w.key("host"), w.boolean(p.host);
  w.key("muted"), w.boolean(p.muted);
  w.key("talk"), w.boolean(p.talk);
  w.key("control"), w.boolean(p.control);
  w.key("hand"), w.boolean(p.hand);
  w.key("hand_pos"), w.integer(p.hand_pos);
  w.key("ver"), w.text(p.ver);
  w.key("rec"), w.boolean(p.rec);
  w.key("level"), w.real(p.level);
  w.key("volume"), w.real(p.volume);
  w.key("me"), w.boolean(p.me);
  w.close('}');
}

void quality(Writer& w, const LinkQuality& q) {
  w.open('{');
  w.key("words"), w.text(q.words);
  w.key("level"), w.text(q.level);
  w.key("rtt_ms"), w.integer(q.rtt_ms);
  w.key("up_kbps"), w.integer(q.up_kbps);
  w.key("down_kbps"), w.integer(q.down_kbps);
  w.key("video_fps"), w.real(q.video_fps);
  w.key("video_kbps_target"), w.integer(q.video_kbps_target);
  w.key("video_fps_sent"), w.real(q.video_fps_sent);
  w.key("sharpened"), w.integer(q.sharpened);
  w.key("encoder"), w.text(q.encoder);
  w.key("reconnects"), w.integer(q.reconnects);
  w.key("streams"), text_rows(w, q.streams);
  w.key("av_offset_ms"), w.real(q.av_offset_ms);
  w.key("send_w"), w.integer(q.send_w);
  w.key("send_h"), w.integer(q.send_h);
  w.key("mode"), w.text(q.mode);
  w.key("stages"), text_rows(w, q.stages);
  w.key("path"), w.text(q.path);
  w.key("path_detail"), w.text(q.path_detail);
  w.close('}');
}

void daw(Writer& w, const DawView& d) {
  w.open('{');
  w.key("connected"), w.boolean(d.connected);
  w.key("host_peer"), w.integer(d.host_peer);
  w.key("host_uid"), w.integer(d.host_uid);
  w.key("host_name"), w.text(d.host_name);
  w.key("label"), w.text(d.label);
  w.key("enabled"), w.boolean(d.enabled);
  w.key("volume"), w.real(d.volume);
  w.key("plugin_playing"), w.boolean(d.plugin_playing);
  w.key("sync_ms"), w.real(d.sync_ms);
  w.key("sync_source"), w.text(d.sync_source);
  // The playout figures go into an object of their own under "view", which is why two braces are
  // closed at the end: first the view, then the DAW object.
  const DawPlayout& v = d.view;
  w.key("view"), w.open('{');
  w.key("playing"), w.boolean(v.playing);
  w.key("codec"), w.text(v.codec);
  w.key("buffer_ms"), w.real(v.buffer_ms);
  w.key("target_ms"), w.integer(v.target_ms);
  w.key("playout_ms"), w.real(v.playout_ms);
  w.key("kbps"), w.real(v.kbps);
  w.key("loss"), w.real(v.loss);
  w.key("concealed"), w.integer(v.concealed);
  w.key("rebuffers"), w.integer(v.rebuffers);
  w.key("catchups"), w.integer(v.catchups);
  w.key("late"), w.integer(v.late);
  w.key("ring_ms"), w.real(v.ring_ms);
  w.key("device_ms"), w.real(v.device_ms);
  w.key("gap_peak_ms"), w.real(v.gap_peak_ms);
  w.close('}');
  w.close('}');
}

void tempo(Writer& w, const std::optional<SoundTempo>& t) {
  // The caller has already written the key, so a value must follow even when there is no tempo.
  if (!t) return w.null();
  w.open('{');
  w.key("bpm"), w.real(t->bpm);
  w.key("confidence"), w.real(t->confidence);
  w.key("since_beat_ms"), w.real(t->since_beat_ms);
  w.close('}');
}

void program(Writer& w, const ProgramView& p) {
  w.open('{');
  w.key("sending"), w.boolean(p.sending);
  w.key("watchers"), w.integer(p.watchers);
  w.key("daw_sender"), w.text(p.daw_sender);
  w.key("daw_local"), w.text(p.daw_local);
  w.key("deaf"), w.boolean(p.deaf);
  w.key("daw_source"), w.text(p.daw_source);
  w.key("relay_wanted"), w.boolean(p.relay_wanted);
  w.key("relay_arriving"), w.boolean(p.relay_arriving);
  w.key("note"), w.text(p.note);
  w.key("kbps"), w.integer(p.kbps);
  w.key("frames"), w.integer(p.frames);
  w.key("limit_db"), w.real(p.limit_db);
  w.close('}');
}

void b2b(Writer& w, const B2bView& b) {
  w.open('{');
  w.key("on"), w.boolean(b.on);
  w.key("a"), w.integer(b.a);
  w.key("b"), w.integer(b.b);
  w.key("air"), w.integer(b.air);
  w.key("to"), w.integer(b.to);
  w.key("starts_in_ms"), w.integer(b.starts_in_ms);
  w.key("progress"), w.integer(b.progress);
  w.key("fade_ms"), w.integer(b.fade_ms);
  w.close('}');
}

}  // namespace

// Writes the same top-level keys for every state: an optional part that is not set goes out as
// null, so a reader need not tell a missing key from an empty one. It takes no lock, so the caller
// must pass a state that nobody changes meanwhile.
std::string ui_state_json(const UiState& s) {
  Writer w;
  w.open('{');
  w.key("status"), w.text(s.status);
  w.key("e2e");
  if (s.e2e) {
    e2e_view(w, *s.e2e);
  } else {
    w.null();
  }
  w.key("stop_reason"), w.text(s.stop_reason);
  w.key("me"), w.integer(s.me);
  w.key("my_role"), w.text(s.my_role);
  w.key("can_host"), w.boolean(s.can_host);
  w.key("can_talk"), w.boolean(s.can_talk);
  w.key("host"), w.integer(s.host);
  w.key("host_name"), w.text(s.host_name);
  w.key("i_am_host"), w.boolean(s.i_am_host);
  w.key("peers"), w.open('[');
  // With no peers the brackets stay empty and the key is still there.
  for (const auto& p : s.peers) peer(w, p);
  w.close(']');
  w.key("screen_on"), w.boolean(s.screen_on);
  w.key("screen_w"), w.integer(s.screen_w);
  w.key("screen_h"), w.integer(s.screen_h);
  w.key("screen_label"), w.text(s.screen_label);
  w.key("screen_os"), w.text(s.screen_os);
  w.key("screen_daw"), w.text(s.screen_daw);
  w.key("screen_paused"), w.text(s.screen_paused);
  w.key("sharing"), w.boolean(s.sharing);
  w.key("cameras"), int_list(w, s.cameras);
  w.key("my_camera"), w.boolean(s.my_camera);
  w.key("low_delay"), w.boolean(s.low_delay);
  w.key("control_holder"), w.integer(s.control_holder);
  w.key("control_holder_name"), w.text(s.control_holder_name);
  w.key("i_have_control"), w.boolean(s.i_have_control);
  w.key("control_requests"), w.open('[');
  for (const auto& r : s.control_requests) {
    // Rows of peer and name. The request's seq is left out, so the reader of this text can't tell
    // a repeated request from the first.
    w.open('[');
    w.integer(r.peer);
    w.text(r.name);
    w.close(']');
  }
  w.close(']');
  w.key("control_requested"), w.boolean(s.control_requested);
  w.key("control_request_left"), w.integer(s.control_request_left);
  w.key("control_note"), w.text(s.control_note);
  w.key("muted"), w.boolean(s.muted);
  w.key("ptt"), w.boolean(s.ptt);
  w.key("ptt_held"), w.boolean(s.ptt_held);
  w.key("mic_level"), w.real(s.mic_level);
  w.key("quality"), quality(w, s.quality);
  w.key("daw"), daw(w, s.daw);
  w.key("daw_note"), w.text(s.daw_note);
  w.key("mute_all"), w.boolean(s.mute_all);
  w.key("my_hand"), w.boolean(s.my_hand);
  w.key("hands"), member_refs(w, s.hands);
  w.key("speak_note"), w.text(s.speak_note);
  w.key("host_cursor");
  // Written as a two-element array, first then second.
  if (s.host_cursor) {
    w.open('[');
    w.integer(s.host_cursor->first);
    w.integer(s.host_cursor->second);
    w.close(']');
  } else {
    w.null();
  }
  w.key("min_app"), w.text(s.min_app);
  w.key("points"), w.open('[');
  for (const auto& p : s.points) {
    // A row of seven values: peer, uid, name, x, y, tag and at_ms. New values belong at the end,
    // or the positions of the others shift.
    w.open('[');
    w.integer(p.peer);
    w.integer(p.uid);
    w.text(p.name);
    w.integer(p.x);
    w.integer(p.y);
    w.text(p.tag);
    w.integer(p.at_ms);
    w.close(']');
  }
  w.close(']');
  w.key("transport");
  if (s.transport) {
    const HostTransport& t = *s.transport;
    w.open('{');
    w.key("bpm"), w.real(t.bpm);
    w.key("ppq"), w.real(t.ppq);
    w.key("playing"), w.boolean(t.playing);
    w.key("looping"), w.boolean(t.looping);
    w.key("num"), w.integer(t.num);
    w.key("den"), w.integer(t.den);
    w.key("at_ms"), w.integer(t.at_ms);
    w.close('}');
  } else {
    w.null();
  }
  // These are rows of peer, uid and name, unlike the key of the same name inside "e2e", which
  // holds bare numbers.
  w.key("recording"), member_refs(w, s.recording);
  w.key("my_rec"), w.boolean(s.my_rec);
  w.key("rec_note"), w.text(s.rec_note);
  // A text at this level; "playing" in the transport, the DAW view and the sounds is a boolean.
  w.key("playing"), w.text(s.playing);
  w.key("my_sound");
  if (s.my_sound) {
    const MySound& m = *s.my_sound;
    w.open('{');
    w.key("active"), w.boolean(m.active);
    w.key("label"), w.text(m.label);
    w.key("kbps"), w.integer(m.kbps);
    w.key("frames"), w.integer(m.frames);
    w.key("peaks"), w.open('[');
    // A peak that is not finite becomes null but keeps its place, so the other peaks stay at their
    // index.
    for (float p : m.peaks) w.real(p);
    w.close(']');
    w.key("tempo"), tempo(w, m.tempo);
    w.close('}');
  } else {
    w.null();
  }
  w.key("watchers"), w.integer(s.watchers);
  w.key("program"), program(w, s.program);
  w.key("sounds"), w.open('[');
  // Objects with keys, not positional rows, so fields can be added here without moving others.
  for (const auto& r : s.sounds) {
    w.open('{');
    w.key("peer"), w.integer(r.peer);
    w.key("name"), w.text(r.name);
    w.key("label"), w.text(r.label);
    w.key("volume"), w.real(r.volume);
    w.key("muted"), w.boolean(r.muted);
    w.key("level"), w.real(r.level);
    w.key("playing"), w.boolean(r.playing);
    w.key("tempo"), tempo(w, r.tempo);
    w.close('}');
  }
  w.close(']');
  w.key("b2b"), b2b(w, s.b2b);
  w.key("sound_policy"), w.text(s.sound_policy);
  w.key("sound_note"), w.text(s.sound_note);
  w.key("screen_locked"), w.boolean(s.screen_locked);
  w.key("control_locked"), w.boolean(s.control_locked);
  w.key("host_lock"), w.boolean(s.host_lock);
  w.key("host_asks"), member_refs(w, s.host_asks);
  w.key("host_asked"), w.boolean(s.host_asked);
  w.close('}');
  return w.take();
}

}  // namespace hv::session
