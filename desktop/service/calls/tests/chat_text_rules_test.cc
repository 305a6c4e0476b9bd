/*
 * Checks the text rules for chat attachments, messages and links with tables of input and wanted
 * result. Cleaning functions return the rewritten text, and the message one returns no value when
 * nothing usable remains or the text is too long. Link and file kind checks answer yes or no and
 * change nothing. The tests share no state, so they can run in any order.
 */
#include "desktop/service/calls/chat_text_rules.h"

#include <gtest/gtest.h>

namespace hv::service {
namespace {

TEST(ChatTextRulesTest, FileNames) {
  // The last part after a slash or backslash is taken first, so "dir/" leaves nothing and becomes
  // "file". Dots and blanks go from both ends, control characters vanish, and forbidden signs each
  // turn into one underscore. Device names are matched up to the first dot in either case, hence
  // "_lpt9.txt.zip", while COM0 stays as it is. The literal holding \x7f is split because the
  // following c would be read as another hex digit.
  const struct { std::string in; std::string want; } kCases[] = {
      {"..\\..\\setup.exe", "setup.exe"},
      {"  .hidden.mid.  ", "hidden.mid"},
      {"....", "file"},
      {"/", "file"},
      {"", "file"},
      {"dir/", "file"},
      {"a<b>c?.flac", "a_b_c_.flac"},
      {"x:\"|*.wav", "x____.wav"},
      {"aux.wav", "_aux.wav"},
      {"COM1", "_COM1"},
      {"lpt9.txt.zip", "_lpt9.txt.zip"},
      {"COM0.wav", "COM0.wav"},
      {"console.wav", "console.wav"},
      {"evil\xe2\x80\xaevaw.exe", "evilvaw.exe"},  // the right-to-left override goes
      {"a\tb\x7f" "c.wav", "abc.wav"},
      {std::string(300, 'x'), std::string(200, 'x')},
      {std::string(199, 'y') + " .wav", std::string(199, 'y')},  // cut to 200, then trimmed
      {"\xc3\xa9t\xc3\xa9.wav", "\xc3\xa9t\xc3\xa9.wav"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(chat_file_name_clean(c.in), c.want);
  }
}

TEST(ChatTextRulesTest, Kinds) {
  EXPECT_EQ(chat_file_kinds().size(), 61u);
  EXPECT_EQ(chat_audio_midi_kinds().size(), 14u);
  EXPECT_EQ(chat_audio_midi_kinds().back(), "midi");
  // Here the name counts as cleaned: ".wav" loses its dot and has no kind left, while "  song.rpp.
  // " still ends in rpp.
  const struct { const char* name; bool allowed; } kAllowed[] = {
      {"..\\..\\setup.exe", false}, {"Mix.WAV", true},     {"notes", false},
      {".wav", false},              {"a.", false},         {"a.abcdefghijklmnopq", false},
      {"take.flp", true},           {"  song.rpp. ", true}, {"x.zip", true},
  };
  for (const auto& c : kAllowed) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat_kind_allowed(c.name), c.allowed);
  }
  // The ending is read from the name as given, so ".wav" fits here although chat_kind_allowed
  // refuses it. An empty rule admits beat.flp just as "all" does, but "all" still refuses exe.
  const struct { const char* name; const char* rule; bool fits; } kRules[] = {
      {"beat.flp", "audio_midi", false}, {"beat.MIDI", "audio_midi", true}, {"beat.flp", "all", true},
      {"beat.flp", "", true},            {".wav", "audio_midi", true},      {"wav", "all", false},
      {"beat.exe", "all", false},
  };
  for (const auto& c : kRules) {
    SCOPED_TRACE(std::string(c.name) + " " + c.rule);
    EXPECT_EQ(chat_kind_fits_rule(c.name, c.rule), c.fits);
  }
}

TEST(ChatTextRulesTest, MessageTexts) {
  const std::string long_text(4000, 'w');
  EXPECT_EQ(chat_text_clean("  " + long_text + "\n "), long_text);
  EXPECT_FALSE(chat_text_clean(long_text + "w"));
  EXPECT_FALSE(chat_text_clean("\n\n\n"));
  EXPECT_FALSE(chat_text_clean(""));
  // The tab and newline inside the text stay, while the bell and the right-to-left mark are
  // dropped before the end is trimmed.
  EXPECT_EQ(chat_text_clean(" a\tb\nc\x07\xe2\x80\x8f "), "a\tb\nc");
  EXPECT_EQ(chat_text_clean(std::string(4000, ' ') + "\xd0\x96"), "\xd0\x96");  // counted after trimming
}

TEST(ChatTextRulesTest, Links) {
  const struct { std::string link; bool allowed; } kCases[] = {
      {"https://example.com/a/b?q=1#top", true},
      {"http://example.com:8080", true},
      {"https://\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.\xd1\x80\xd1\x84/", true},
      {"https://a.b?x", true},
      {"https://example.com:123456/", false},
      {"https://example.com:/", false},
      {"https://user@example.com/", false},
      {"HTTPS://example.com/", false},
      {"https://-example.com/", false},
      {"https://.example.com/", false},
      {"https://exa mple.com/", false},
      {"https://example.com/a b", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https://example.com/\"x", false},
      {"https://example.com/\\x", false},
      {"https://ex_ample.com/", false},
      {"https://example.com/\xe2\x80\xae", false},
      {"https://example.com/" + std::string(2028, 'a'), true},  // 2048 bytes
      {"https://example.com/" + std::string(2029, 'a'), false},
      {"https://" + std::string(254, 'h'), false},
  };
  for (const auto& c : kCases) {
    // Cutting the label to 60 bytes keeps the 2 KB links out of failure output.
    SCOPED_TRACE(c.link.substr(0, 60));
    EXPECT_EQ(chat_link_allowed(c.link), c.allowed);
  }
}

}  // namespace
}  // namespace hv::service
