// The text rules of the chat: cleaning a file name, which kinds of file may
// be sent or saved, cleaning a message before it is sent and checking a link
// before it is opened. Pure functions. [any]
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hv::service {

// Extensions, lower case, of the files the chat takes (61 kinds).
std::span<const std::string_view> chat_file_kinds();
// The first 14 of them: sound and MIDI files.
std::span<const std::string_view> chat_audio_midi_kinds();

// A name without folders, control characters, direction marks, leading and
// trailing dots or blanks, with at most 200 characters, the characters a
// Windows file name can't hold replaced and device names ("con", "com1")
// made harmless by a leading "_". Never empty: "file" stands in.
std::string chat_file_name_clean(std::string_view name);

// "<", ">", ":", double quote, "|", "?" and "*" become "_".
std::string file_name_sanitize(std::string_view text);

// Whether a file of this name may be sent or saved at all: the cleaned name's
// extension (1 to 16 bytes, compared in lower case) is one of chat_file_kinds.
bool chat_kind_allowed(std::string_view name);

// Whether the name as given fits a session's file rule: "audio_midi" takes
// only chat_audio_midi_kinds, any other rule all chat_file_kinds.
bool chat_kind_fits_rule(std::string_view name, std::string_view rule);

// The text to send: control characters but TAB and LF and direction marks
// removed, then trimmed; nothing when it is empty or over 4000 characters.
std::optional<std::string> chat_text_clean(std::string_view text);

// Whether a link found in the chat may be opened: an http or https address
// of at most 2048 bytes, without blanks, controls, direction marks, quotes,
// angle brackets or backslashes, with no user part, a port of 1 to 5 digits
// and a host of letters and digits of any script, "-" and ".".
bool chat_link_allowed(std::string_view link);

}  // namespace hv::service
