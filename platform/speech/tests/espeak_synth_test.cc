/*
 * Speaks real sentences through the eSpeak synthesizer and judges the returned samples by count
 * and peak, since lengths vary slightly from run to run. Language fallback and empty or malformed
 * text are tried in the same process. The case without voice data needs another ESPEAK_DATA_PATH,
 * so one test starts this binary again with that variable set, and the child runs a test that is
 * disabled in ordinary runs.
 */
#include "platform/speech/espeak_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv::platform {
namespace {

// Gives 0 for an empty vector. A NaN sample compares false inside std::max, so it leaves the peak
// found so far in place.
float peak(const std::vector<float>& s) {
  float p = 0;
  for (float v : s) p = std::max(p, std::fabs(v));
  return p;
}

TEST(EspeakSynthTest, SpeaksEnglishAndRussianAt48k) {
  auto synth = espeak_speech_synth();
  ASSERT_TRUE(synth->tts_voice_available("en"));
  ASSERT_TRUE(synth->tts_voice_available("ru"));
  const struct { const char* lang; const char* text; } kCases[] = {
      {"en", "The session starts in five minutes."},
      {"ru", "Сессия начнётся через пять минут."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lang);
    auto normal = synth->tts_speak(c.text, c.lang, 1.0f);
    ASSERT_TRUE(normal) << normal.error();
    // A spoken sentence lasts between half a second and ten seconds at 48 kHz.
    EXPECT_GT(normal->size(), 24000u);
    EXPECT_LT(normal->size(), 480000u);
    EXPECT_LE(peak(*normal), 0.5f);
    EXPECT_GT(peak(*normal), 0.05f);  // not silence
    auto fast = synth->tts_speak(c.text, c.lang, 2.0f);
    auto slow = synth->tts_speak(c.text, c.lang, 0.5f);
    auto slower_than_allowed = synth->tts_speak(c.text, c.lang, 0.1f);
    // The size checks below dereference all three results, so a failed one has to end the test
    // here.
    ASSERT_TRUE(fast && slow && slower_than_allowed);
    EXPECT_LT(fast->size(), normal->size());
    EXPECT_LT(normal->size(), slow->size());
    // Clamped to 0.5; the lengths vary by a few samples from run to run.
    EXPECT_NEAR(double(slower_than_allowed->size()), double(slow->size()), slow->size() / 100.0);
  }
}

TEST(EspeakSynthTest, OtherLanguagesSpeakEnglish) {
  auto synth = espeak_speech_synth();
  auto en = synth->tts_speak("Hello there", "en", 1.0f);
  auto de = synth->tts_speak("Hello there", "de", 1.0f);
  ASSERT_TRUE(en && de);
  EXPECT_NEAR(double(de->size()), double(en->size()), en->size() / 100.0);  // the same voice
  EXPECT_TRUE(tts_find_voice("de"));
  EXPECT_EQ(tts_find_voice("de"), tts_find_voice("en"));
  EXPECT_NE(tts_find_voice("ru"), tts_find_voice("en"));
  auto empty = synth->tts_speak("", "en", 1.0f);
  // Empty text counts as success, not an error; how many samples come back is left open.
  ASSERT_TRUE(empty);
  auto bad_bytes = synth->tts_speak("ok \xff\xfe ok", "en", 1.0f);  // malformed UTF-8 is spoken around
  ASSERT_TRUE(bad_bytes);
  EXPECT_FALSE(bad_bytes->empty());
}

TEST(EspeakSynthTest, WithoutVoiceDataNamesTheLanguage) {
  testing::TempDir empty;
  auto end = testing::run_child(testing::self_test_argv("DISABLED_NoVoiceDataChild.*"),
                                {{"ESPEAK_DATA_PATH", empty.path().string()}});
  EXPECT_EQ(end.exit_code, 0) << end.output;
  // A gtest filter that matches nothing can also exit with 0, so the output has to show one passed
  // test too.
  EXPECT_TRUE(testing::passed_tests(end.output, 1)) << end.output;
}

TEST(DISABLED_NoVoiceDataChild, Refuses) {
  auto synth = espeak_speech_synth();
  EXPECT_FALSE(synth->tts_voice_available("en"));
  auto r = synth->tts_speak("hello", "de", 1.0f);
  ASSERT_FALSE(r);
  // The message carries the language asked for, not the English voice that "de" falls back to.
  EXPECT_EQ(r.error(), "no de voice");
}

}  // namespace
}  // namespace hv::platform
