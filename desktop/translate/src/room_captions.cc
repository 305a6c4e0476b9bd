// The other members' translators: their messages, their captions and the
// translations of those captions.
#include "base/utf8.h"
#include "desktop/translate/rules/numbers.h"
#include "desktop/translate/src/translator_parts.h"
#include "desktop/translate/rules/text_filters.h"

namespace hv::translate {
namespace {

constexpr uint32_t kSeqWindow = 64;
constexpr size_t kOrderLen = 50;
constexpr size_t kMaxWants = 4;
constexpr size_t kMaxServerResults = 4;

bool is_caption_lang(const std::string& lang) { return lang == "en" || lang == "ru"; }

std::string pair_of(const Translator& t, const std::string& lang) { return lang + "-" + t.config.to_lang; }
// English gets six hypotheses because on_mt picks among them with the glossary; for Russian it
// uses just the first.
uint32_t hypotheses_for(const std::string& lang) { return lang == "en" ? 6 : 1; }

uint32_t own_id(const Translator& t) { return t.announce.identity ? t.announce.identity->member_id() : 0; }

void announce(Translator& t) {
  translator_announce(t.announce, *t.clock, own_wants(t), server_active(t),
                      [&t](Bytes envelope) { t.output->app_data_send(std::move(envelope)); });
}

// Takes one version of a peer's caption, partial or final, stores it and asks the engine for a
// translation where one is due. Once a final version is stored, later versions of that number are
// dropped.
void on_caption(Translator& t, uint32_t from, Caption cap) {
  if (t.config.mode == TrMode::kOff || t.muted.contains(from) || !is_caption_lang(cap.lang)) return;
  std::string text(utf8_truncate_chars(cap.text, kMaxCaptionChars));
  PeerState& peer = t.peers[from];
  // A caption more than 64 numbers behind the newest is dropped: with max_seq 100, number 36 gives
  // 100 and stays, 35 gives 99 and goes. The sum stops at UINT32_MAX instead of wrapping, which
  // would drop the newest captions.
  const uint32_t window_end = cap.seq > UINT32_MAX - kSeqWindow ? UINT32_MAX : cap.seq + kSeqWindow;
  if (window_end < peer.max_seq) return;
  if (auto it = peer.captions.find(cap.seq); it != peer.captions.end()) {
    // A repeated text is skipped unless it arrives as the final, which still has to settle the
    // entry.
    if (it->second.fin || (it->second.text == text && !cap.fin)) return;
  }
  peer.max_seq = std::max(peer.max_seq, cap.seq);
  const Clock::TimePoint now = t.clock->now();
  auto [it, made] = peer.captions.try_emplace(cap.seq);
  CaptionEntry& entry = it->second;
  if (made) {
    entry.lang = cap.lang;
    entry.final_time = now;
  }
  // What was translated so far belongs to a partial text, so the final starts without it.
  if (cap.fin) {
    entry.translation.reset();
    entry.translation_time.reset();
    entry.server_translation.reset();
    entry.via = "device";
    entry.check = entry.in_flight = false;
  }
  entry.text = text;
  entry.fin = cap.fin;
  if (cap.fin) entry.final_time = now;

  std::optional<std::string> to_translate;
  if (entry.lang != t.config.to_lang) {
    if (cap.fin) {
      to_translate = text;
    } else if (!t.strained) {
      // While strained, partials are stored but not translated, so the engine's time goes to
      // finals.
      to_translate = agree_prefix(entry.agree, text);
    }
  }
  // on_mt compares its answer with this and ignores answers to an older text.
  if (to_translate) entry.sent = *to_translate;
  const std::string lang = entry.lang;

  // A number is pushed for each accepted version, so one caption may hold several of the 50
  // places. Its entry goes only with its last place: if 7 is queued twice, popping the first 7
  // keeps the caption. The number just pushed is at the back, so its entry cannot be erased here.
  peer.order.push_back(cap.seq);
  while (peer.order.size() > kOrderLen) {
    const uint32_t old = peer.order.front();
    peer.order.pop_front();
    if (std::find(peer.order.begin(), peer.order.end(), old) == peer.order.end()) peer.captions.erase(old);
  }
  if (!to_translate) return;

  const std::string prepared = lang == "en" ? glossary_prepare_english(*t.glossary, *to_translate)
                                            : glossary_prepare_russian(*t.glossary, *to_translate);
  // The request keeps the unprepared text, not the glossary's version of it, since on_mt matches
  // and repairs against the original.
  const uint64_t id = request_register(t, Translate{*to_translate, from, cap.seq, cap.fin, false});
  if (t.engine) {
    const std::string pair = pair_of(t, lang);
    t.engine->ensure_loaded(false, pair);
    (void)t.engine->mt(id, pair, prepared, hypotheses_for(lang));
  }
}

void on_caption_tr(Translator& t, uint32_t from, const CaptionTr& tr) {
  if (t.config.mode == TrMode::kOff || tr.lang != t.config.to_lang || tr.via != "halvern") return;
  if (t.muted.contains(from)) return;
  auto p = t.peers.find(from);
  // A server translation counts only from a peer that has announced its server as on, and only for
  // a caption still held.
  if (p == t.peers.end() || !p->second.server) return;
  CaptionEntry* entry = find_caption(t, from, tr.seq);
  if (!entry) return;
  auto cleaned = accept_server_translation(entry->text, tr.lang, tr.text);
  if (!cleaned) return;
  entry->check = !numbers_agree(entry->text, *cleaned);
  // Once set, this outranks the engine's text in line_emit and makes on_mt discard late answers
  // for the caption.
  entry->server_translation = std::move(*cleaned);
  entry->via = "halvern";
  line_emit(t, from, tr.seq);
  caption_queue_if_due(t, from, tr.seq);
}

}  // namespace

void on_app_data(Translator& t, AppData msg) {
  auto opened = appdata_envelope_open(t.keys, msg.sender, own_id(t), msg.data);
  if (!opened) return;
  const uint32_t from = msg.sender;
  if (opened->new_key) {
    PeerState& peer = t.peers[from];
    peer.capable = true;
    // Under a new key the peer may number its captions from the start again. Had max_seq stayed at
    // 500, its caption 1 would give 65 and be dropped as too old.
    peer.captions.clear();
    peer.order.clear();
    peer.max_seq = 0;
    if (t.announce.identity) {
      send_msg(t, from, hello_build(*t.announce.identity, t.announce.version));
      send_msg(t, from, Want{own_wants(t)});
      send_msg(t, from, TrServer{server_active(t)});
    }
    status_refresh(t);
  }
  struct {
    Translator& t;
    uint32_t from;
    void operator()(Hello&) {}
    void operator()(Want& w) {
      PeerState& peer = t.peers[from];
      peer.wants.clear();
      for (std::string& lang : w.langs) {
        // The limit counts accepted languages, so unknown words take no place: de, en, ru gives en
        // and ru.
        if (peer.wants.size() == kMaxWants) break;
        if (is_caption_lang(lang)) peer.wants.push_back(std::move(lang));
      }
    }
    void operator()(TrServer& s) {
      t.peers[from].server = s.on;
      status_refresh(t);
    }
    void operator()(Caption& c) { on_caption(t, from, std::move(c)); }
    void operator()(CaptionTr& c) { on_caption_tr(t, from, c); }
  } visit{t, from};
  std::visit(visit, opened->msg);
}

void on_joined(Translator& t, const Joined& joined) {
  t.announce.identity.reset();  // wipes the old secret key
  t.announce.identity.emplace(translator_identity_new(joined.me, joined.conn));
  t.keys.clear();
  t.peers.clear();
  // A new key must reach the room even within 300 ms of the last
  // announcement: everything after it is signed with that key.
  t.announce.last.reset();
  announce(t);
}

void announce_owed(Translator& t) {
  if (t.announce.owed) announce(t);
}

void on_roster(Translator& t, const Roster& roster) {
  const std::set<uint32_t> present(roster.peers.begin(), roster.peers.end());
  std::erase_if(t.peers, [&](const auto& p) { return !present.contains(p.first); });
  bool made = false;
  for (uint32_t id : present) {
    if (id == own_id(t)) continue;
    // try_emplace stands left of `||` so that it runs for each member; the other way round,
    // nothing would be added after the first new one.
    made = t.peers.try_emplace(id).second || made;
  }
  std::erase_if(t.keys, [&](const auto& k) { return !present.contains(k.first); });
  if (made) announce(t);
  status_refresh(t);
}

void on_server_result(Translator& t, ServerResult result) {
  if (!result.translations) return;
  size_t n = 0;
  for (const ServerTranslation& r : *result.translations) {
    // Refused answers count too: of six results only the first four are looked at.
    if (n++ == kMaxServerResults) break;
    auto cleaned = accept_server_translation(result.text, r.lang, r.text);
    if (cleaned) send_msg(t, 0, CaptionTr{result.seq, r.lang, std::move(*cleaned), "halvern"});
  }
}

void on_mt(Translator& t, const EngineMt& mt) {
  auto it = t.requests.find(mt.id);
  if (it == t.requests.end()) return;
  const EngineRequest request = std::move(it->second);
  t.requests.erase(it);
  const auto* r = std::get_if<Translate>(&request);
  if (!r) return;
  CaptionEntry* entry = find_caption(t, r->peer, r->seq);
  // The answer is stale if the caption was trimmed, a newer text has been sent since, or the
  // server's translation has arrived.
  if (!entry || entry->sent != r->text || entry->server_translation) return;

  const bool english = entry->lang == "en";
  const std::string chosen =
      english ? glossary_choose_and_repair(*t.glossary, r->text, mt.hyps)
              : glossary_repair_english(*t.glossary, r->text, mt.hyps.empty() ? std::string() : mt.hyps[0]);
  std::string text = strip_unsourced_contacts(r->text, chosen);
  if (r->retry) {
    entry->in_flight = false;
    // The second try must omit strictly fewer glossary terms: one against two replaces the first
    // translation, two against two leaves it.
    const bool better = !text.empty() && (!entry->translation || glossary_omitted_count(*t.glossary, r->text, text) <
                                                                      glossary_omitted_count(*t.glossary, r->text,
                                                                                             *entry->translation));
    if (!better) {
      caption_queue_if_due(t, r->peer, r->seq);
      return;
    }
  } else if (text.empty()) {
    return;
  }
  entry->check = !numbers_agree(r->text, text);
  std::optional<std::string> retry;
  // A second try is made only for finals from English that miss glossary terms, and not while
  // strained. The first translation is shown meanwhile.
  if (r->fin && !r->retry && english && !t.strained && glossary_omitted_count(*t.glossary, r->text, text) > 0)
    retry = glossary_omitted_rewrite(*t.glossary, r->text);
  entry->translation = std::move(text);
  entry->translation_time = t.clock->now();
  if (retry && t.engine) {
    entry->in_flight = true;
    const uint64_t id = request_register(t, Translate{r->text, r->peer, r->seq, r->fin, true});
    // If the request could not be written, no answer will come, so the registration and the flag
    // are undone; otherwise the caption would stay marked as in flight.
    if (!t.engine->mt(id, pair_of(t, entry->lang), *retry, 6)) {
      t.requests.erase(id);
      entry->in_flight = false;
    }
  }
  line_emit(t, r->peer, r->seq);
  caption_queue_if_due(t, r->peer, r->seq);
}

void line_emit(Translator& t, uint32_t peer, uint32_t seq) {
  const CaptionEntry* entry = find_caption(t, peer, seq);
  if (!entry) return;
  const std::optional<std::string>& text = entry->server_translation ? entry->server_translation : entry->translation;
  if (!text) return;
  // A final caption is sent out as not final while its peer's server is on and that translation is
  // still due.
  const bool awaiting_server = entry->fin && !entry->server_translation && t.peers[peer].server;
  t.output->tr_line(TrLine{peer, seq, entry->text, entry->lang, *text, t.config.to_lang, entry->fin && !awaiting_server,
                           entry->via, entry->check, entry->spoken, entry->skipped});
}

}  // namespace hv::translate
