/*
 * Calls the chat file commands through the dispatcher, as a page would: hashing an upload piece by
 * piece, dropping a digest, opening links, showing saved files and downloading. Unfinished digests
 * stay in App's chat_hashes between calls, under a cleaned form of the key, until a last piece or
 * a drop removes them. Downloading and showing are linked by the chat's record of saved files: a
 * finished download enters it, and a file outside it isn't shown.
 */
#include "desktop/bridge/chat_file_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "base/env.h"
#include "base/file_io.h"
#include "testing/bridge/bridge_fixture.h"

namespace hv::bridge {
namespace {

using hv::testing::BridgeFixture;
using Headers = std::map<std::string, std::string, std::less<>>;

// The SHA-256 of "abc". Tests split those letters over several calls, so a lost, repeated or
// reordered piece gives another digest.
constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The SHA-256 of no bytes at all.
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using hv::testing::answer_text;
std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string digest_answer(const char* hex) { return std::string(R"({"sha256":")") + hex + "\"}"; }

class ChatFileCommandsTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so the dispatcher already exists although f_ is
  // declared last.
  ChatFileCommandsTest() { add_chat_file_commands(f_.dispatcher()); }

  // The piece travels as the raw body, while the key and the last-piece mark travel as headers.
  std::string hash(std::string_view piece, Headers headers) {
    return answer_text(f_.invoke_raw("chat_hash", bytes_of(piece), std::move(headers)));
  }
  size_t open_digests() { return f_.app().chat_hashes.get().size(); }

  BridgeFixture f_;
};

TEST_F(ChatFileCommandsTest, HashesPiecesInOrderUnderOneKey) {
  EXPECT_EQ(hash("a", {{"x-key", "abc-123"}}), "null");
  // Only "1" marks the last piece: "true" here and "01" below are taken as ordinary pieces and
  // answered null.
  EXPECT_EQ(hash("b", {{"x-key", "abc-123"}, {"x-done", "true"}}), "null");
  EXPECT_EQ(hash("c", {{"x-key", "abc-123"}, {"x-done", "01"}}), "null");
  // The last piece may be empty: it adds nothing and just closes the digest of the three letters
  // before it.
  EXPECT_EQ(hash("", {{"x-key", "abc-123"}, {"x-done", "1"}}), digest_answer(kAbcDigest));
  EXPECT_EQ(open_digests(), 0u);
  // The key starts a fresh digest afterwards; an empty last piece is taken.
  EXPECT_EQ(hash("", {{"x-key", "abc-123"}, {"x-done", "1"}}), digest_answer(kEmptyDigest));
}

TEST_F(ChatFileCommandsTest, NamesDigestsByTheFirstFortyLettersAndDigits) {
  const std::string forty(40, 'k');
  // Whatever follows the fortieth kept character is ignored, so long keys that differ only after
  // it share one digest.
  EXPECT_EQ(chat_hash_key(forty + "abcdefghij"), forty);
  // Punctuation, the space and both bytes of the accented letter are dropped, so only ASCII
  // letters and digits count.
  EXPECT_EQ(chat_hash_key("a-b_c.1 2/3\xC3\xA9"), "abc123");
  EXPECT_EQ(chat_hash_key("--"), "");

  EXPECT_EQ(hash("a", {{"x-key", forty + "first-upload"}}), "null");
  EXPECT_EQ(hash("b", {{"x-key", forty + "second"}}), "null");
  // The key is cleaned before it is cut. Cutting first would keep the dash and leave only 39
  // letters, which would name a different digest.
  EXPECT_EQ(hash("c", {{"x-key", "-" + forty}, {"x-done", "1"}}), digest_answer(kAbcDigest));
  // A key of no letters or digits is the empty key, a valid one.
  EXPECT_EQ(hash("abc", {{"x-key", "--"}, {"x-done", "1"}}), digest_answer(kAbcDigest));
}

TEST_F(ChatFileCommandsTest, RefusesBadPiecesWithoutTouchingTheDigest) {
  // Opens a digest holding "a". The refusals that follow must leave it alone, which the final "bc"
  // proves by completing "abc".
  EXPECT_EQ(hash("a", {{"x-key", "k1"}}), "null");
  const std::vector<uint8_t> too_big(kChatHashPieceMaxLen + 1, 'x');
  // The calls run while this array is being filled, in row order, so all of them have been made
  // before the first answer is checked. The "json body" row shows that a key inside the payload
  // doesn't count, and the last row that an oversized piece marked as last doesn't close the
  // digest.
  const struct {
    const char* name;
    platform::CommandReply reply;
    const char* want;
  } kCases[] = {
      {"no key", f_.invoke_raw("chat_hash", bytes_of("b"), {{"x-done", "1"}}), "error: missing x-key"},
      {"key not text", f_.invoke_raw("chat_hash", bytes_of("b"), {{"x-key", "k\x01"}}), "error: missing x-key"},
      {"json body", f_.invoke("main", "chat_hash", R"({"x-key": "k1"})"), "error: missing x-key"},
      {"one byte too big", f_.invoke_raw("chat_hash", too_big, {{"x-key", "k1"}, {"x-done", "1"}}),
       "error: slice too big"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_text(c.reply), c.want);
  }
  // The key is read before the payload's kind: a JSON call with the header.
  platform::CommandCall json_call{"main", "chat_hash", "{}"};
  // With the header present the key check passes, so the refusal is now about the payload.
  json_call.headers = {{"x-key", "k1"}};
  EXPECT_EQ(answer_text(f_.invoke_call(std::move(json_call))), "error: expected bytes");
  EXPECT_EQ(hash("bc", {{"x-key", "k1"}, {"x-done", "1"}}), digest_answer(kAbcDigest));
}

TEST_F(ChatFileCommandsTest, TakesAPieceOfExactlyTheLimit) {
  const std::vector<uint8_t> piece(kChatHashPieceMaxLen, 'x');
  const std::string r = answer_text(f_.invoke_raw("chat_hash", piece, {{"x-key", "big"}, {"x-done", "1"}}));
  // The wrapper is 13 characters and a SHA-256 in hex is 64, so the answer has 77. Checking the
  // length is enough to show that the piece was accepted.
  ASSERT_EQ(r.size(), std::string(R"({"sha256":""})").size() + 64) << r;
}

TEST_F(ChatFileCommandsTest, RefusesANewKeyWhileMoreThanThirtyTwoAreOpen) {
  // The limit is checked before the new digest is added. The 33rd key finds 32 open and is taken,
  // making 33; the 34th finds 33 and is refused.
  for (int i = 0; i < 33; ++i) ASSERT_EQ(hash("a", {{"x-key", "key" + std::to_string(i)}}), "null");
  EXPECT_EQ(hash("a", {{"x-key", "key33"}}), "error: too many uploads at once");
  // A key that is already open may go on at the limit, and finishing it frees a place.
  EXPECT_EQ(hash("bc", {{"x-key", "key0"}, {"x-done", "1"}}), digest_answer(kAbcDigest));
  // Back at 32 open: a new key is taken again.
  EXPECT_EQ(hash("a", {{"x-key", "key33"}}), "null");
  EXPECT_EQ(open_digests(), 33u);
}

TEST_F(ChatFileCommandsTest, DropsADigestByItsKeyAsGiven) {
  // Dropping a key that was never used isn't an error, so a page may drop without knowing whether
  // a digest is open.
  EXPECT_EQ(answer_text(f_.invoke("main", "chat_hash_drop", R"({"key": "never-used"})")), "null");
  EXPECT_EQ(hash("x", {{"x-key", "k-1"}}), "null");
  // The table holds "k1": the key as given names no entry.
  EXPECT_EQ(answer_text(f_.invoke("main", "chat_hash_drop", R"({"key": "k-1"})")), "null");
  EXPECT_EQ(open_digests(), 1u);
  EXPECT_EQ(answer_text(f_.invoke("main", "chat_hash_drop", R"({"key": "k1"})")), "null");
  EXPECT_EQ(open_digests(), 0u);
  // The digest is that of "abc" and not "xabc", so the drop really discarded the earlier piece.
  EXPECT_EQ(hash("abc", {{"x-key", "k-1"}, {"x-done", "1"}}), digest_answer(kAbcDigest));
  EXPECT_EQ(answer_text(f_.invoke("main", "chat_hash_drop", "{}")),
            "error: invalid args `key` for command `chat_hash_drop`: command chat_hash_drop missing required key key");
}

TEST_F(ChatFileCommandsTest, OpensOnlyLinksTheRuleLetsThrough) {
  // Covers other schemes, a user name before the host, a space and an empty string. None may reach
  // the opener, which the exact list at the end confirms.
  const char* kRefused[] = {"mailto:a@b.example", "file:///etc/passwd", "https://user@example.com/",
                            "https://example.com/a b", "javascript:alert(1)", ""};
  for (const char* url : kRefused) {
    SCOPED_TRACE(url);
    const std::string payload = nlohmann::json{{"url", url}}.dump();
    EXPECT_EQ(answer_text(f_.invoke("main", "chat_open_link", payload)), "error: That link can't be opened.");
  }
  // The shell-like text must reach the opener unchanged and as a single argument, with nothing
  // expanded.
  EXPECT_EQ(answer_text(f_.invoke("main", "chat_open_link", R"j({"url": "https://example.com/a?b=$(id)"})j")), "null");
  // The command's answer doesn't show that the opener has run yet, so wait before reading its
  // record.
  ASSERT_TRUE(f_.wait_opened(1));
  const std::vector<std::vector<std::string>> want = {{"https://example.com/a?b=$(id)"}};
  EXPECT_EQ(f_.opened(), want);
}

TEST_F(ChatFileCommandsTest, ShowsOnlyFilesSavedInThisRun) {
  // No file manager to reach: the folder goes to the opener.
  const std::optional<std::string> old_bus = env_get("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (f_.data_root() / "no-bus").string()).c_str(), 1);
  const std::filesystem::path folder = f_.data_root() / "Downloads";
  std::filesystem::create_directories(folder);
  const std::filesystem::path saved = folder / "take.wav", other = folder / "other.wav";
  ASSERT_TRUE(write_file_atomic(saved, "RIFF"));
  ASSERT_TRUE(write_file_atomic(other, "RIFF"));
  // Both files exist with the same content, but only this one is recorded, so the refusal of the
  // other comes from the record and not from the disk.
  f_.app().chat->downloads.saved(saved);

  const auto show = [&](const std::string& path) {
    return answer_text(f_.invoke("main", "chat_show_file", nlohmann::json{{"path", path}}.dump()));
  };
  EXPECT_EQ(show(other.string()), "error: That file is no longer there.");
  // A doubled slash and a trailing one still match the recorded file, so paths aren't compared as
  // plain text.
  EXPECT_EQ(show(folder.string() + "//take.wav/"), "null");
  ASSERT_TRUE(f_.wait_opened(1));
  EXPECT_EQ(f_.opened(), (std::vector<std::vector<std::string>>{{folder.string()}}));
  // Being recorded isn't enough: the file must still exist when it is to be shown.
  std::filesystem::remove(saved);
  EXPECT_EQ(show(saved.string()), "error: That file is no longer there.");
  // The environment belongs to the whole process, so the old value, or its absence, is put back
  // for later tests.
  if (old_bus) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

TEST_F(ChatFileCommandsTest, StartsADownloadIntoTheDownloadsFolder) {
  const std::filesystem::path folder = f_.data_root() / "Downloads";
  std::filesystem::create_directories(folder);
  // The explicit length keeps the zero bytes; built from the literal alone, the string would end
  // at the first of them.
  const std::string body("MThd\0\0\0\6 some midi", 19);
  f_.service().chat_file_seed("f1", body);
  // Arguments are decoded before the sign-in is checked: the well-formed row answers "signed_out",
  // while a negative size or a missing name gets its decoding text even though nobody is signed
  // in.
  const struct {
    const char* payload;
    const char* want;
  } kRefused[] = {
      {R"({"fid": "f1", "name": "song.mid", "size": 10})", "error: signed_out"},
      {R"({"fid": "f1", "name": "song.mid", "size": -1})",
       "error: invalid args `size` for command `chat_download`: invalid value: integer `-1`, expected u64"},
      {R"({"fid": "f1", "size": 10})",
       "error: invalid args `name` for command `chat_download`: command chat_download missing required key name"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(answer_text(f_.invoke("main", "chat_download", c.payload)), c.want);
  }
  f_.sign_in();
  // Now that there is a sign-in the file id is looked at, and one with a slash is refused.
  EXPECT_EQ(answer_text(f_.invoke("main", "chat_download", R"({"fid": "f/1", "name": "song.mid", "size": 10})")),
            "error: bad file");
  // A null "mode" is accepted, and the download starts.
  const std::string start =
      nlohmann::json{{"fid", "f1"}, {"name", "song.mid"}, {"size", body.size()}, {"mode", nullptr}}.dump();
  EXPECT_EQ(answer_text(f_.invoke("main", "chat_download", start)), R"({"started":true})");
  // The answer above says only that the download has started, so wait for the worker before
  // reading the file.
  f_.app().chat->downloads.wait_idle();
  // A missing file reads as an empty string here and fails the comparison instead of stopping the
  // test.
  EXPECT_EQ(read_file(folder / "song.mid", 1 << 20).value_or(""), body);
  ASSERT_TRUE(f_.shell().wait_event("chat-dl", 1, std::chrono::seconds(10)));
  const auto events = f_.shell().events();
  const nlohmann::json last = nlohmann::json::parse(events.back().payload_json);
  EXPECT_EQ(last["done"], true);
  EXPECT_EQ(last["path"], (folder / "song.mid").string());
  // The saved file is now one the file manager may show; a second download
  // of the same name asks first.
  EXPECT_TRUE(f_.app().chat->downloads.was_saved(folder / "song.mid"));
  // The request is identical to the first one. It now gets the clashing name back because the file
  // exists.
  EXPECT_EQ(answer_text(f_.invoke("main", "chat_download", start)), R"({"clash":"song.mid"})");
}

}  // namespace
}  // namespace hv::bridge
