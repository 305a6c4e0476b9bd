/*
 * Checks the download of one chat file: bytes go to a writer callback, progress to another, and a
 * failure comes back as a kind with a text. The fixture's fetch() ties these to members the tests
 * inspect, and the service's handlers cut, delay or replace the replies. The kind matters most,
 * because it separates what can be resumed from what must start again and what is final. The last
 * test covers the codes and sentences made from the kinds.
 */
#include "desktop/service/calls/chat_download.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/service_fixture/service_fixture.h"

namespace hv::service {
namespace {

using Kind = ChatDownloadError::Kind;

}  // namespace

// Stands outside the unnamed namespaces because gtest finds it through the namespace of its
// argument, and that lookup doesn't see into an unnamed one.
void PrintTo(const ChatDownloadError& e, std::ostream* os) {
  *os << "{" << chat_download_error_code(e) << ", \"" << e.text << "\"}";
}

namespace {

class ChatDownloadTest : public testing::ServiceTest {
 protected:
  // On success the result is the total held, counting the bytes before start, and not just what
  // this call fetched.
  Result<uint64_t, ChatDownloadError> fetch(uint64_t size, uint64_t start, const std::string& fid = "f1") {
    return chat_file_download(*client_, token_, fid, size, start, writer_, cancel_,
                              [&](uint64_t held) { progress_.push_back(held); });
  }
  std::string written_;
  std::vector<uint64_t> progress_;
  std::atomic<bool> cancel_{false};
  // An empty status means the bytes were taken and a string is the reason they were not. Tests
  // replace this to fail a write or to cancel from inside one.
  ChatDownloadWriter writer_ = [this](ByteSpan b) -> Status<std::string> {
    written_.append(reinterpret_cast<const char*>(b.data()), b.size());
    return {};
  };
};

TEST_F(ChatDownloadTest, WholeAndResumed) {
  const std::string file(1000000, 'x');
  service_->chat_file_seed("f1", file);
  ASSERT_EQ(fetch(file.size(), 0).value_or(0), file.size());
  EXPECT_EQ(written_, file);
  EXPECT_FALSE(service_->requests().back().has_header("range"));
  EXPECT_EQ(progress_.back(), file.size());

  written_.clear();
  progress_.clear();
  // 999000 bytes arrive, yet the result is the full 1000000, since the 1000 already held count
  // too.
  ASSERT_EQ(fetch(file.size(), 1000).value_or(0), file.size());
  EXPECT_EQ(service_->requests().back().headers.at("range"), "bytes=1000-");
  EXPECT_EQ(written_, file.substr(1000));
  // Progress also counts from the start of the file, so even the first report lies above 1000.
  EXPECT_GT(progress_.front(), 1000u);

  written_.clear();
  // Answers 200 with the whole file although a range was asked for. Appending that after byte 1000
  // would spoil the file, so the call wants a restart and writes nothing.
  service_->on("GET", "/session/api/files/", [&](const hv::testing::HttpExchange&) {
    return hv::testing::ScriptedReply{200, file, "application/octet-stream"};
  });
  EXPECT_EQ(fetch(file.size(), 1000).error(), (ChatDownloadError{Kind::kRestart, {}}));
  EXPECT_TRUE(written_.empty());

  service_->clear_requests();
  // Holding 11 bytes of a 10-byte file can't be continued, and a malformed id can't be asked for.
  // Both end before a request goes out.
  EXPECT_EQ(fetch(10, 11).error(), (ChatDownloadError{Kind::kRestart, {}}));
  EXPECT_EQ(fetch(10, 0, "f.1").error(), (ChatDownloadError{Kind::kFailed, "bad file"}));
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(ChatDownloadTest, ShortLongAndUnwritableBodies) {
  service_->chat_file_seed("f1", "0123456");
  // The body ended in order but three bytes short of the announced size. The seven that came were
  // still written, so a later call can resume after them.
  EXPECT_EQ(fetch(10, 0).error(), (ChatDownloadError{Kind::kInterrupted, "the download stopped at 7 of 10 bytes"}));
  EXPECT_EQ(written_, "0123456");

  written_.clear();
  service_->chat_file_seed("f1", "0123456789");
  service_->on("GET", "/session/api/files/", [&](const hv::testing::HttpExchange& ex) {
    auto r = service_->chat_file_reply(ex);
    // Cuts the connection after seven bytes. Only the kind is compared below, as the text is left
    // open for this case.
    r.drop_after = 7;
    return r;
  });
  auto cut = fetch(10, 0);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, Kind::kInterrupted);
  EXPECT_EQ(written_, "0123456");

  written_.clear();
  // Puts back a handler that doesn't cut, so the next two cases get whole bodies.
  service_->on("GET", "/session/api/files/",
               [&](const hv::testing::HttpExchange& ex) { return service_->chat_file_reply(ex); });
  service_->chat_file_seed("f2", "0123456789");
  // Ten bytes are on offer where nine were announced. This is refused before the first write and
  // is final, since asking again would not help.
  EXPECT_EQ(fetch(9, 0, "f2").error(), (ChatDownloadError{Kind::kFailed, "The file is bigger than announced."}));
  EXPECT_TRUE(written_.empty());

  writer_ = [](ByteSpan) -> Status<std::string> { return std::string("No space left on device"); };
  // A failing writer ends the download as failed, not interrupted, with the writer's reason in the
  // text.
  EXPECT_EQ(fetch(10, 0, "f2").error(),
            (ChatDownloadError{Kind::kFailed, "Could not save the file: No space left on device"}));
}

TEST_F(ChatDownloadTest, RefusalsByStatus) {
  const std::string answered = std::string(testing::kDomain) + " answered ";
  // An interrupted download names the status it was answered with.
  const struct { uint16_t status; const char* body; Kind kind; } kCases[] = {
      {409, R"({"error":"not_ready"})", Kind::kNotReady},
      {409, R"({"error":"busy"})", Kind::kInterrupted},
      {404, R"({"error":"whatever"})", Kind::kGone},
      {404, "<html>not here</html>", Kind::kInterrupted},
      {403, R"({"error":"not_member"})", Kind::kNotMember},
      {403, R"({"error":7})", Kind::kInterrupted},
      {410, R"({"error":"ended"})", Kind::kSessionEnded},
      {410, "", Kind::kInterrupted},
      {401, "", Kind::kNotSignedIn},
      {416, "", Kind::kRestart},
      {500, R"({"error":"not_ready"})", Kind::kInterrupted},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    service_->reply("GET", "/session/api/files/", {c.status, c.body});
    const std::string text = c.kind == Kind::kInterrupted ? answered + std::to_string(c.status) : "";
    EXPECT_EQ(fetch(10, 0).error(), (ChatDownloadError{c.kind, text}));
  }
  // The error bodies must not have ended up in the saved data.
  EXPECT_TRUE(written_.empty());
}

TEST_F(ChatDownloadTest, CancelStopsBeforeTheNextRun) {
  service_->chat_file_seed("f1", std::string(4 * 262144, 'z'));
  service_->on("GET", "/session/api/files/", [&](const hv::testing::HttpExchange& ex) {
    auto r = service_->chat_file_reply(ex);
    r.piece_delay = std::chrono::milliseconds(20);  // one run at a time
    return r;
  });
  // Sets the flag from inside the first write. The pieces come 20 ms apart, so the download sees
  // it before the rest has arrived.
  writer_ = [this](ByteSpan b) -> Status<std::string> {
    written_.append(reinterpret_cast<const char*>(b.data()), b.size());
    cancel_ = true;
    return {};
  };
  EXPECT_EQ(fetch(4 * 262144, 0).error(), (ChatDownloadError{Kind::kCancelled, {}}));
  EXPECT_LT(written_.size(), 4u * 262144);
}

TEST(ChatDownloadErrorTest, CodesAndSentences) {
  // Interrupted and restart share the code "retry" but have different sentences. The detail of an
  // interrupted download is not shown, while that of a failed one is the whole sentence.
  const struct { Kind kind; const char* detail; const char* code; const char* text; } kCases[] = {
      {Kind::kGone, "", "gone",
       "This file is no longer available - it was removed, or the session's files were cleared."},
      {Kind::kNotReady, "", "not_ready", "Still uploading - try again once it shows as sent."},
      {Kind::kSessionEnded, "", "ended", "The session ended, so its files were removed."},
      {Kind::kNotMember, "", "not_member", "You're not in this session any more."},
      {Kind::kNotSignedIn, "", "signed_out", "signed_out"},
      {Kind::kInterrupted, "detail", "retry", "hv.test couldn't hand the file over right now. Try again in a minute."},
      {Kind::kRestart, "", "retry", "The download has to start again."},
      {Kind::kCancelled, "", "cancelled", "cancelled"},
      {Kind::kFailed, "Disk full.", "failed", "Disk full."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    const ChatDownloadError e{c.kind, c.detail};
    EXPECT_EQ(chat_download_error_code(e), c.code);
    EXPECT_EQ(chat_download_error_text(e, "hv.test"), c.text);
  }
}

}  // namespace
}  // namespace hv::service
