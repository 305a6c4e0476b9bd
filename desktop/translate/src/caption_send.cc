// The member's own recognised text, out to the room as a signed caption.
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "desktop/translate/src/translator_parts.h"
#include "desktop/translate/rules/text_filters.h"
#include "desktop/translate/translate_server.h"

namespace hv::translate {
namespace {

constexpr size_t kMaxSentCaptions = 64;
constexpr size_t kContextEntries = 3;
constexpr size_t kContextChars = 600;

void start_server_translation(Translator& t, uint32_t seq, const std::string& lang, const std::string& text) {
  std::vector<std::vector<std::string>> wants;
  for (const auto& [id, peer] : t.peers) wants.push_back(peer.wants);
  std::vector<std::string> targets = other_languages(lang, wants);
  // std::unique removes only neighbouring duplicates, so the languages wanted by several members
  // have to be sorted first.
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  if (targets.empty()) return;
  // Copies the context before caption_send appends this text to it, so the request carries only
  // earlier lines as context.
  ServerRequest request{{lang, std::move(targets), text, {t.context.begin(), t.context.end()}}, seq};
  // A worker that cannot start loses its job.
  (void)t.start_worker("hv-tr-server", [sender = t.inbox_tx, fn = t.server_fn, request = std::move(request)]() mutable {
    tr_server_thread(sender, fn, std::move(request));
  });
}

// Drops the oldest entries until both limits hold: 250, 250 and 200 characters make 700, so the
// first goes and 450 remain. A single text over 600 characters empties the context, hence the
// check for an empty deque.
void context_append(std::deque<std::string>& context, std::string text) {
  context.push_back(std::move(text));
  auto chars = [&] {
    size_t n = 0;
    for (const auto& c : context) n += utf8_length(c);
    return n;
  };
  while (context.size() > kContextEntries || (!context.empty() && chars() > kContextChars)) context.pop_front();
}

}  // namespace

void caption_send(Translator& t, uint32_t seq, bool fin, std::string raw) {
  std::string text(trim_unicode_space(raw));
  if (count_letters_or_digits(text) < 2) return;
  const Clock::TimePoint now = t.clock->now();
  if (is_echo(t.echo, text, now)) return;
  // Exactly half counts as English: "да ok" has two Cyrillic letters of four, a share of 0.5.
  const std::string lang = cyrillic_share(text) > 0.5f ? "ru" : "en";
  if (lang == "ru") text = glossary_fix_recognition(*t.glossary, text);
  text = std::string(utf8_truncate_chars(text, kMaxCaptionChars));
  // An unchanged partial is not sent again. A final one is sent even with the same text, because
  // it carries the `fin` flag.
  if (!fin) {
    auto it = t.sent_captions.find(seq);
    if (it != t.sent_captions.end() && it->second == text) return;
  }
  t.sent_captions.insert_or_assign(seq, text);
  // A call adds at most one entry, so removing one is enough to stay at 64.
  if (t.sent_captions.size() > kMaxSentCaptions) t.sent_captions.erase(t.sent_captions.begin());

  send_msg(t, 0, Caption{seq, lang, text, fin, unix_ms(t.clock->wall_now())});
  if (!fin) return;
  if (server_active(t)) start_server_translation(t, seq, lang, text);
  context_append(t.context, std::move(text));
}

}  // namespace hv::translate
