// How a translated line is cut for the synthetic voice: into sentences, and
// sentences into short phrases at commas, dashes and connector words, so the
// first phrase is heard while the rest is still being synthesised. Pure. [any]
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv::translate {

// The sentences of a text: cut after a run of ".", "!", "?" or "…" that is
// followed by white space or the end; each trimmed, kept only with a letter
// or digit.
std::vector<std::string> split_sentences(std::string_view text);

// The phrases to synthesise one by one, in order; never merged across sentences.
std::vector<std::string> speech_phrases(std::string_view text);

}  // namespace hv::translate
