/*
 * Feeds JSON texts to tr_settings_read and whole files to translate_settings_load, and compares
 * complete TrSettings values, so a value that lands in the wrong field fails as well. The reader
 * reports a faulty text as an error, while the loader turns the same fault into plain defaults.
 */
#include "desktop/translate/rules/tr_settings.h"

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "testing/temp_dir.h"

namespace hv::translate {
namespace {

TEST(TrSettingsTest, ReadsKnownKeysOverDefaults) {
  TrSettings subtitles;
  subtitles.mode = "subtitles";
  // Each field differs from its default here, so a key that the reader skipped would show up in
  // the comparison.
  TrSettings all{"voice", "en", "device", false, "ru", 0.5f, "classic"};
  const struct {
    const char* text;
    TrSettings want;
  } kCases[] = {
      {R"({"mode": "subtitles"})", subtitles},
      {R"({"session_server": true})", {}},
      {R"({"mode": "subtitles", "zoom": [1, {"a": null}]})", subtitles},
      {R"( {} )", {}},
      {R"({"mode":"voice","to_lang":"en","quality":"device","share_speech":false,"my_lang":"ru",)"
       R"("voice_gain":0.5,"asr":"classic","session_server":null})",
       all},
      {R"(["voice","en","device",false,"ru",0.5,"classic"])", all},
      // Values are taken as they stand; the translation command checks the words.
      {R"({"mode": "loud", "voice_gain": 7})", {"loud", "ru", "", true, "en", 7.0f, "streaming"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto r = tr_settings_read(c.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(TrSettingsTest, RefusesFaults) {
  const char* kCases[] = {
      R"({"mode": 1})",           R"({"mode": null})",   R"({"mode": "off", "mode": "voice"})",
      R"({"mode": "off"} x)",     R"({"mode": "off")",   R"("off")",
      R"([])",                    R"({"voice_gain": "1"})",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(tr_settings_read(text));
  }
  // Position 0 pins only the start of the message; whatever the reader adds after the field name
  // is left free.
  EXPECT_EQ(tr_settings_read(R"({"mode": "off", "mode": "voice"})").error().find("duplicate field `mode`"), 0u);
}

TEST(TrSettingsTest, LoadFallsBackToDefaults) {
  hv::testing::TempDir dir;
  EXPECT_EQ(translate_settings_load(dir.path()), TrSettings{});
  ASSERT_TRUE(write_file_atomic(dir.path() / kTrSettingsFile, R"({"mode": 1, "to_lang": "en"})"));
  // The valid "to_lang" is lost together with the bad "mode": a file that fails to read gives the
  // full defaults, never a partly filled value.
  EXPECT_EQ(translate_settings_load(dir.path()), TrSettings{});
  ASSERT_TRUE(write_file_atomic(dir.path() / kTrSettingsFile, R"({"to_lang": "en"})"));
  EXPECT_EQ(translate_settings_load(dir.path()).to_lang, "en");
}

}  // namespace
}  // namespace hv::translate
