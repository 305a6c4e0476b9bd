/*
 * Cleans and judges chat input: file names, message text and links. A file name is reduced to one
 * plain path component, and the extension check runs on that cleaned form, whereas the check
 * against a room's rule reads the name as it is given. Too long names are cut, but too long
 * messages and links are refused. Checks on hidden characters and lengths lean on the UTF-8 and
 * Unicode helpers, and nothing here keeps state between calls.
 */
#include "desktop/service/calls/chat_text_rules.h"

#include <algorithm>
#include <array>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "desktop/service/calls/src/char_classes.h"

namespace hv::service {
namespace {

using namespace std::string_view_literals;

// Entries are lower case and have no dot, because the lookup is an exact match against a lowered
// extension. The order matters: the audio and MIDI kinds must stay at the front.
constexpr std::array<std::string_view, 61> kFileKinds = {
    "wav"sv,  "wave"sv, "aif"sv,  "aiff"sv, "flac"sv, "mp3"sv,  "m4a"sv,    "aac"sv,       "ogg"sv,       "opus"sv,
    "alac"sv, "caf"sv,  "mid"sv,  "midi"sv, "flp"sv,  "als"sv,  "alp"sv,    "adg"sv,       "adv"sv,       "agr"sv,
    "ptx"sv,  "pts"sv,  "cpr"sv,  "rpp"sv,  "song"sv, "bwproject"sv, "logicx"sv, "band"sv, "fxp"sv,       "fxb"sv,
    "vstpreset"sv, "nmsv"sv, "h2p"sv, "serumpreset"sv, "vital"sv, "nki"sv, "nkm"sv, "sfz"sv, "sf2"sv,  "jpg"sv,
    "jpeg"sv, "png"sv,  "gif"sv,  "webp"sv, "heic"sv, "mp4"sv,  "mov"sv,    "m4v"sv,       "webm"sv,      "pdf"sv,
    "txt"sv,  "md"sv,   "rtf"sv,  "csv"sv,  "docx"sv, "xlsx"sv, "pptx"sv,   "pages"sv,     "numbers"sv,   "key"sv,
    "zip"sv,
};
// Length of the audio and MIDI prefix of kFileKinds, from "wav" to "midi". Adding a kind to that
// group means inserting it before "flp" and raising this number; otherwise "midi" falls out of the
// group.
constexpr size_t kAudioMidiKinds = 14;
constexpr size_t kMaxNameChars = 200;
constexpr size_t kMaxExtensionLen = 16;
constexpr size_t kMaxMessageChars = 4000;
constexpr size_t kMaxLinkLen = 2048;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool in(std::span<const std::string_view> kinds, std::string_view ext) {
  return std::find(kinds.begin(), kinds.end(), ext) != kinds.end();
}

// Expects the part before the first dot. Windows reserves these names in any letter case and with
// any extension. "com1" matches, while "COM0" and "COM10" do not.
bool is_device_name(std::string_view stem) {
  const std::string up = ascii_upper(stem);
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' && up[3] <= '9';
}

std::string_view trim_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

}  // namespace

std::span<const std::string_view> chat_file_kinds() { return kFileKinds; }
std::span<const std::string_view> chat_audio_midi_kinds() { return std::span(kFileKinds).first(kAudioMidiKinds); }

// Swaps one byte for one byte, so the length stays the same. Multi-byte UTF-8 characters are
// untouched because their bytes are never ASCII. Slashes are not handled here;
// chat_file_name_clean has cut them off before it calls this.
std::string file_name_sanitize(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') c = '_';
  return out;
}

std::string chat_file_name_clean(std::string_view name) {
  std::string slashed(name);
  // With both separators made equal, "C:\music\beat.wav" and "music/beat.wav" both give
  // "beat.wav". A name that ends in a separator leaves an empty base, which becomes "file" at the
  // end.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string_view base = slashed;
  if (const size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  // Hidden characters go before the trimming, since one at the end would otherwise shield a blank
  // or dot behind it.
  const std::string plain = remove_chars(base, [](char32_t cp) { return is_control_char(cp) || is_direction_mark(cp); });
  // Blanks are trimmed on both sides of the dot trim because removing dots can expose more of
  // them: " .. mix.wav. " becomes ".. mix.wav.", then " mix.wav", then "mix.wav".
  std::string_view s = trim_unicode_space(trim_dots(trim_unicode_space(plain)));
  // The cut can land just after a blank, so the end is trimmed once more.
  s = trim_unicode_space(utf8_truncate_chars(s, kMaxNameChars));
  std::string out = file_name_sanitize(s);
  // Only the text before the first dot counts, so "nul.tar.gz" becomes "_nul.tar.gz". Without a
  // dot, find gives npos and substr takes the whole name.
  if (is_device_name(std::string_view(out).substr(0, out.find('.')))) out.insert(0, "_");
  return out.empty() ? "file" : out;
}

bool chat_kind_allowed(std::string_view name) {
  // Judging the cleaned name means "beat.wav." passes as "beat.wav", while ".wav" is cleaned to
  // "wav", has no extension left and is refused.
  const std::string clean = chat_file_name_clean(name);
  const size_t dot = clean.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(clean).substr(dot + 1);
  if (ext.empty() || ext.size() > kMaxExtensionLen) return false;
  return in(kFileKinds, ascii_lower(ext));
}

// The rule "audio_midi" narrows the choice to the front of the list; every other rule text selects
// the full list.
bool chat_kind_fits_rule(std::string_view name, std::string_view rule) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  return in(rule == "audio_midi" ? chat_audio_midi_kinds() : chat_file_kinds(), ext);
}

std::optional<std::string> chat_text_clean(std::string_view text) {
  const std::string kept = remove_chars(text, dropped_from_chat_text);
  const std::string_view trimmed = trim_unicode_space(kept);
  // Counts characters, not bytes, after the cleaning, so dropped characters and outer blanks do
  // not use up the limit. Text with nothing left gives nullopt, just as text over the limit does.
  const size_t count = utf8_length(trimmed);
  if (count == 0 || count > kMaxMessageChars) return std::nullopt;
  return std::string(trimmed);
}

bool chat_link_allowed(std::string_view link) {
  // The size limit is in bytes. Validity is checked first because the decoding loops below advance
  // by the length that utf8_decode returns.
  if (link.size() > kMaxLinkLen || !utf8_valid(link)) return false;
  char32_t cp;
  for (size_t pos = 0; pos < link.size();) {
    pos += utf8_decode(link, pos, cp);
    if (is_unicode_space(cp) || is_control_char(cp) || is_direction_mark(cp) || cp == '"' || cp == '<' ||
        cp == '>' || cp == '\\')
      return false;
  }
  std::string_view rest;
  if (link.starts_with("https://")) {
    rest = link.substr(8);
  } else if (link.starts_with("http://")) {
    rest = link.substr(7);
  } else {
    return false;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("#/?"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // The last colon starts the port, which must be 1 to 5 digits. Bracketed IPv6 hosts do not get
  // through: "[::1]" fails here on the port "1]", and "[::1]:80" fails below on the bracket.
  if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    host = authority.substr(0, colon);
  }
  // 253 is the longest a domain name can be in text form; it is compared with bytes here.
  if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
  for (size_t pos = 0; pos < host.size();) {
    pos += utf8_decode(host, pos, cp);
    // Letters of other scripts are accepted as they are, so an international host need not be in
    // its ASCII form. An underscore or a percent sign is refused.
    if (cp != '-' && cp != '.' && !is_unicode_alnum(cp)) return false;
  }
  return true;
}

}  // namespace hv::service
