/*
 * Cuts a name to 40 characters, then trims its spaces; a blank name gets the default label.
 */
#include "desktop/audio/sound_share_label.h"

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace hv::audio {

std::string sound_share_label(std::string_view name) {
  constexpr size_t kMaxChars = 40;
  std::string_view label = trim_unicode_space(utf8_truncate_chars(name, kMaxChars));
  return label.empty() ? std::string(kSoundShareDefaultLabel) : std::string(label);
}

}  // namespace hv::audio
