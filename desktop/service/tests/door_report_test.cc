/*
 * Checks how a report about an Open Door member is filed: the report is posted first, and its
 * reply carries an upload slot that decides whether the clip and then the evidence follow. The
 * tests script the service double's replies, call cmd_door_report on the fixture's context, and
 * compare both the returned states and the requests the double recorded. A clip or evidence step
 * that fails does not fail the command; it is told in the "clip" and "evidence" fields. The last
 * test calls the slot reader and the two sending helpers directly.
 */
#include "desktop/service/door_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/service/tests/door_fixture.h"
#include "testing/test_sid.h"

namespace hv::service {
namespace {

using hv::testing::ScriptedReply;
using nlohmann::json;

using hv::testing::kTestSid;

class DoorReportTest : public testing::DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // FakeClips hands out its clip only while running, so without this line the clip state would
    // be "none".
    clips_.running = true;
    // Stands in for the room's evidence source. It keeps the uid it was asked for, so a test can
    // tell that the evidence concerns the reported member.
    ctx_.report_evidence = [this](uint64_t uid) -> std::optional<json> {
      evidence_asked_.push_back(uid);
      return json{{"epoch", 3}, {"keys", "k"}};
    };
  }
  // The report's reply with an upload slot changed by `slot`.
  void answer_report(uint16_t status, const json& slot_changes = json::object(), std::string id = "rep-123") {
    json slot = {{"upload_url", std::string(testing::kBase) + "/session/api/door/reports/" + id + "/clip"},
                 {"types", {"video/mp4"}},
                 {"seconds", 45}};
    // update overwrites keys of the same name and adds new ones. A null value therefore replaces
    // the field and does not remove it, which is how the "types missing" case is made.
    slot.update(slot_changes);
    service_->reply("POST", "/session/api/door/sessions/", {status, json{{"id", id}, {"clip", slot}}.dump()});
  }
  Result<json, FailureText> report(std::optional<int64_t> uid = 42) {
    // The arguments after the category are the note, the block choice and the member's uid. The
    // first two are left out here.
    return cmd_door_report(ctx_, DoorReportArgs{kTestSid, "spam", std::nullopt, std::nullopt, uid});
  }
  std::vector<uint64_t> evidence_asked_;
};

TEST_F(DoorReportTest, FilesTheReportThenTheClipThenTheEvidence) {
  answer_report(200);
  service_->reply("PUT", "/session/api/door/reports/rep-123/clip", {201, ""});
  service_->reply("POST", "/session/api/door/reports/rep-123/evidence", {201, R"({"verified":true})"});
  auto r = cmd_door_report(ctx_, DoorReportArgs{kTestSid, "other", "  he kept shouting  ", false, 42});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["status"], 200);
  EXPECT_EQ((*r)["clip"], "sent");
  EXPECT_EQ((*r)["evidence"], "verified");
  EXPECT_EQ((*r)["body"]["id"], "rep-123");
  EXPECT_EQ(evidence_asked_, std::vector<uint64_t>{42});

  // The double keeps requests in the order they came, so the indexes below also check that the
  // report goes before the clip and the clip before the evidence.
  const auto sent = service_->requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method + " " + sent[0].target, "POST /session/api/door/sessions/" + kTestSid + "/report");
  // The spaces around the note are trimmed before it is sent, and a block choice of false is sent
  // as false and not left out.
  EXPECT_EQ(json::parse(sent[0].body),
            json({{"category", "other"}, {"block", false}, {"note", "he kept shouting"}, {"uid", 42}}));
  EXPECT_EQ(sent[1].method + " " + sent[1].target, "PUT /session/api/door/reports/rep-123/clip");
  EXPECT_EQ(sent[1].headers.at("content-type"), "video/mp4");
  EXPECT_EQ(sent[1].headers.at("cache-control"), "no-store");
  EXPECT_EQ(sent[1].headers.at("x-clip-seconds"), "30");  // the slot asked 45
  EXPECT_EQ(sent[1].headers.at("authorization"), "Bearer " + token_);
  EXPECT_EQ(sent[1].body, std::string(clips_.clip.begin(), clips_.clip.end()));
  EXPECT_EQ(sent[2].method + " " + sent[2].target, "POST /session/api/door/reports/rep-123/evidence");
  EXPECT_EQ(json::parse(sent[2].body), json({{"epoch", 3}, {"keys", "k"}}));
  EXPECT_EQ(log_->count("HalvernSession::door", "open door report: status 200, clip sent, evidence verified"), 1u);
}

TEST_F(DoorReportTest, ClipAndEvidenceStates) {
  // Each row names only what differs from the defaults. Designated initializers must follow the
  // order of these members, so a new member also fixes its place in the rows.
  const struct {
    const char* name;
    json slot;
    // The id is part of the upload path. The 5-character "rep-1" spoils the slot, so neither step
    // runs; the 13-character one still takes the clip, but its evidence fails.
    std::string id = "rep-123";
    uint16_t put = 201;
    // Only status 201 counts for the evidence: with "verified" true it gives "verified", with an
    // empty object "sent". A 200 is "failed" even though its body says verified.
    ScriptedReply evidence = {201, "{}"};
    bool buffering = true;
    // Without a uid there is no member to ask evidence about, so that step is "none" while the
    // clip still goes out.
    std::optional<int64_t> uid = 42;
    // A 409 counts as "sent", like 201. The fake clip is MP4 and 8 bytes long, so a slot for webm
    // alone gives "not_accepted" and a max_bytes of 4 gives "too_large".
    const char* clip;
    // The evidence needs a usable slot but not a clip: with no buffer running it is still sent,
    // while a slot with a foreign host or a wrong method stops both.
    const char* evidence_state;
  } kCases[] = {
      {.name = "put 409", .slot = json::object(), .put = 409, .clip = "sent", .evidence_state = "sent"},
      {.name = "put 410", .slot = json::object(), .put = 410, .clip = "too_late", .evidence_state = "sent"},
      {.name = "put 500", .slot = json::object(), .put = 500, .clip = "failed", .evidence_state = "sent"},
      {.name = "evidence 200", .slot = json::object(), .evidence = {200, R"({"verified":true})"}, .clip = "sent",
       .evidence_state = "failed"},
      {.name = "webm only", .slot = {{"types", {"video/webm"}}}, .clip = "not_accepted", .evidence_state = "sent"},
      {.name = "no usable type", .slot = {{"types", {"video/ogg", 4}}}, .clip = "not_accepted", .evidence_state = "sent"},
      {.name = "types missing", .slot = {{"types", nullptr}}, .clip = "sent", .evidence_state = "sent"},
      {.name = "max_bytes 4", .slot = {{"max_bytes", 4}}, .clip = "too_large", .evidence_state = "sent"},
      {.name = "method POST", .slot = {{"method", "POST"}}, .clip = "none", .evidence_state = "none"},
      {.name = "another host", .slot = {{"upload_url", "https://evil.test/session/api/door/reports/rep-123/clip"}},
       .clip = "none", .evidence_state = "none"},
      {.name = "dots", .slot = {{"upload_url", std::string(testing::kBase) + "/session/api/door/reports/../x/clip"}},
       .clip = "none", .evidence_state = "none"},
      {.name = "5-character id", .slot = json::object(), .id = "rep-1", .clip = "none", .evidence_state = "none"},
      {.name = "13-character id", .slot = json::object(), .id = "rep-123456789", .clip = "sent",
       .evidence_state = "failed"},
      {.name = "no buffer", .slot = json::object(), .buffering = false, .clip = "none", .evidence_state = "sent"},
      {.name = "no member named", .slot = json::object(), .uid = std::nullopt, .clip = "sent",
       .evidence_state = "none"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    service_->clear_requests();
    clips_.running = c.buffering;
    answer_report(200, c.slot, c.id);
    service_->reply("PUT", "/session/api/door/reports/", {c.put, ""});
    service_->reply("POST", "/session/api/door/reports/", c.evidence);
    auto r = report(c.uid);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["clip"], c.clip);
    EXPECT_EQ((*r)["evidence"], c.evidence_state);
  }
}

TEST_F(DoorReportTest, ReportNotFiled) {
  answer_report(403);
  auto refused = report();
  // A refusal by the service is still a result, with its status inside; errors are kept for bad
  // arguments, an unreachable service and a lost sign-in.
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ((*refused)["status"], 403);
  EXPECT_EQ((*refused)["clip"], "none");
  EXPECT_EQ((*refused)["evidence"], "none");
  EXPECT_EQ(service_->requests().size(), 1u);

  service_->clear_requests();
  // Categories are matched with their case, so "Spam" is refused. This and the short sid are
  // caught before anything is sent, as the empty request list shows.
  auto bad = cmd_door_report(ctx_, DoorReportArgs{kTestSid, "Spam", {}, {}, 42});
  EXPECT_EQ(bad.error(), "Pick what happened");
  auto bad_sid = cmd_door_report(ctx_, DoorReportArgs{"short", "spam", {}, {}, 42});
  EXPECT_EQ(bad_sid.error(), "bad session");
  EXPECT_TRUE(service_->requests().empty());

  // The copy gets its own client, whose connection fails, so ctx_ keeps the working one for the
  // 401 below.
  DoorContext unreachable = ctx_;
  unreachable.client =
      *ApiClient::create(testing::kBase, hv::testing::service_test_net(testing::kDomain, 1, 0, ca().ca_pem()));
  auto offline = cmd_door_report(unreachable, DoorReportArgs{kTestSid, "spam", {}, {}, 42});
  EXPECT_TRUE(offline.error().starts_with("The report was not sent: network")) << offline.error();
  EXPECT_EQ(offline.error().kind, ErrorKind::kNetwork);

  answer_report(401);
  EXPECT_EQ(report().error(), "signed_out");
  // A 401 to the report drops the device token once, and the reply's slot is not used although it
  // is well formed.
  EXPECT_EQ(forgotten_, 1);
  EXPECT_EQ(service_->request_count("/session/api/door/reports/"), 0u);
}

TEST_F(DoorReportTest, UploadSlotReading) {
  const std::string base = std::string(testing::kBase) + "/session/api/door/reports/";
  EXPECT_EQ(upload_url_path(base + "abcdef/clip", *client_), "/session/api/door/reports/abcdef/clip");
  // 26 is the length of "/session/api/door/reports/" and 5 that of "/clip". With the longest
  // accepted id of 64 characters the path has 95.
  EXPECT_EQ(upload_url_path(base + std::string(64, 'a') + "/clip", *client_)->size(), 26u + 64 + 5);
  // The whole URL must match: one id character too many, a dot, an empty id, a trailing slash or
  // plain http each refuse it. The last entry shows that a host merely beginning with hv.test does
  // not pass.
  for (const std::string& bad : std::vector<std::string>{base + std::string(65, 'a') + "/clip", base + "abc.ef/clip", base + "abcdef/clip/",
                                 base + "abcdef/clipx", base + "/clip", "http://hv.test/session/api/door/reports/abcdef/clip",
                                 "https://hv.test.evil/session/api/door/reports/abcdef/clip"}) {
    EXPECT_FALSE(upload_url_path(bad, *client_)) << bad;
  }
  const auto slot = door_upload_slot(json{{"clip", {{"upload_url", base + "abcdef/clip"}, {"max_bytes", 99999999999}, {"seconds", 7}}}}, *client_);
  ASSERT_TRUE(slot);
  // With no "types" both kinds are allowed, webm first; the huge max_bytes is cut to kMaxClipLen,
  // and 7 seconds stays as given.
  EXPECT_EQ(*slot, (UploadSlot{"/session/api/door/reports/abcdef/clip", {"video/webm", "video/mp4"}, kMaxClipLen, 7}));
  EXPECT_FALSE(door_upload_slot(json{{"clip", "x"}}, *client_));
  // The filter compares case, so "VIDEO/MP4" is dropped. It keeps the order and the repeated
  // entry.
  EXPECT_EQ(clip_types_filter(json{"video/mp4", "VIDEO/MP4", "video/webm", "video/mp4"}),
            (std::vector<std::string>{"video/mp4", "video/webm", "video/mp4"}));

  const Bytes clip(3, 1);
  // The helper checks its arguments itself: a path with dots, an unlisted type or an empty clip
  // ends in an error, not in a status.
  EXPECT_EQ(door_clip_put(*client_, token_, "/session/api/door/reports/../clip", "video/mp4", 1, clip).error(),
            ApiError::unexpected("clip path"));
  EXPECT_EQ(door_clip_put(*client_, token_, "/session/api/door/reports/abcdef/clip", "video/ogg", 1, clip).error(),
            ApiError::unexpected("clip"));
  EXPECT_EQ(door_clip_put(*client_, token_, "/session/api/door/reports/abcdef/clip", "video/mp4", 1, {}).error(),
            ApiError::unexpected("clip"));
  service_->reply("PUT", "/session/api/door/reports/", {401, ""});
  // Here a 401 is handed back as a plain status, not as an error, so acting on it is left to the
  // caller.
  EXPECT_EQ(*door_clip_put(*client_, token_, "/session/api/door/reports/abcdef/clip", "video/webm", 0, clip), 401);
  EXPECT_EQ(service_->requests().back().headers.at("x-clip-seconds"), "0");
  EXPECT_EQ(door_report_evidence_post(*client_, token_, "a.b", json::object()).error(), ApiError::unexpected("rid"));
}

}  // namespace
}  // namespace hv::service
