/*
 * Reads the translation settings from JSON text or from their file in the data directory; the file
 * loader falls back to defaults where the parser reports an error.
 */
#include "desktop/translate/rules/tr_settings.h"

#include "base/file_io.h"
#include "base/json_fields.h"

namespace hv::translate {
namespace {

constexpr size_t kMaxFileLen = 64 * 1024;

// The position in this list is the index that the switch in tr_settings_read receives, so both
// must change together.
constexpr JsonField kFields[] = {{"mode"}, {"to_lang"}, {"quality"}, {"share_speech"}, {"my_lang"},
                                 {"voice_gain"}, {"asr"}, {"session_server"}};

}  // namespace

Result<TrSettings, std::string> tr_settings_read(std::string_view text) {
  auto doc = json_read(text);
  if (!doc) return Unexpected(doc.error().text());
  TrSettings s;
  Status<JsonFault> read = json_read_record(*doc, "TrSettings", kFields, 0, [&](size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return json_read_into(v, s.mode);
      case 1: return json_read_into(v, s.to_lang);
      case 2: return json_read_into(v, s.quality);
      case 3: return json_read_into(v, s.share_speech);
      case 4: return json_read_into(v, s.my_lang);
      case 5: return json_read_into(v, s.voice_gain);
      case 6: return json_read_into(v, s.asr);
      default: return Status<JsonFault>();  // "session_server" belongs to the running session
    }
  });
  if (!read) return Unexpected(read.error());
  return s;
}

TrSettings translate_settings_load(const std::filesystem::path& data_dir) {
  auto text = read_file(data_dir / kTrSettingsFile, kMaxFileLen);
  if (!text) return {};
  // One faulty field discards the whole file, including fields that were read before it.
  return tr_settings_read(*text).value_or(TrSettings{});
}

}  // namespace hv::translate
