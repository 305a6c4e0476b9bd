/*
 * Checks the JSON that the reply writers produce, as exact text where key order and number form
 * matter and key by key where only pictures do. The first tests hand records straight to a
 * serializer and compare its compact text. The last one goes through the fixture's App, because
 * the list converters replace a member's picture address with the data URL held in the App's
 * picture cache, which the test fills by hand. The member() helper makes the users for both kinds
 * of test.
 */
#include "desktop/bridge/reply_writers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "testing/bridge/bridge_fixture.h"

namespace hv::bridge {
namespace {

using hv::testing::BridgeFixture;
using nlohmann::json;

// Compared only as text; what matters is that it differs from the picture addresses the tests use.
constexpr const char* kPicture = "data:image/png;base64,AAAA";

// Name and handle follow from the uid, so -7 gives "Name -7" and "h-7" and an expected text can be
// written from the uid alone. Passing "" makes a member without a picture.
records::User member(int64_t uid, std::string avatar = "https://media.hv.test/a.png") {
  return records::User{"Name " + std::to_string(uid), "h" + std::to_string(uid), uid, std::move(avatar)};
}

TEST(ReplyWritersTest, WritesSessionsWithEveryKeyInByteOrder) {
  records::SessionInfo bare;
  bare.sid = "s";
  // Unset parts are written as null and not left out, so a reader finds the same 17 keys whether
  // or not the session has an owner, a link or a broadcast.
  EXPECT_EQ(json_compact(session_info_serialize(bare)),
            R"({"allowed":null,"broadcast":null,"duration_min":0,"files":"","invite_url":null,"live":false,)"
            R"("members":0,"open_door":false,"owner":null,"ready":false,"relay_epoch":0,"role":"","sid":"s",)"
            R"("starts_at":"","status":"","stranger":false,"title":""})");

  records::SessionInfo full = bare;
  full.owner = member(-7, "");
  // The limits show that unsigned values are written in full: 2^32-1 as 4294967295 and 2^64-1 as
  // 18446744073709551615, neither turned negative nor rounded through a double.
  full.members = std::numeric_limits<uint32_t>::max();
  full.duration_min = std::numeric_limits<uint32_t>::max();
  full.relay_epoch = std::numeric_limits<uint64_t>::max();
  full.invite_url = "https://hv.test/j/x";
  // The flags are given by position, so reordering the struct's members in a way that moves a true
  // onto mic or screen shows up in the expected text.
  full.allowed = records::SessionAllowed{true, false, true, false, true};
  full.broadcast = records::SessionBroadcast{"b1", true, false, "2026-12-16T10:00:00Z"};
  EXPECT_EQ(json_compact(session_info_serialize(full)),
            R"({"allowed":{"camera":true,"control":true,"daw_audio":true,"mic":false,"screen":false},)"
            R"("broadcast":{"id":"b1","live":true,"page":false,"started_at":"2026-12-16T10:00:00Z"},)"
            R"("duration_min":4294967295,"files":"","invite_url":"https://hv.test/j/x","live":false,)"
            R"("members":4294967295,"open_door":false,"owner":{"avatar":"","handle":"h-7","name":"Name -7","uid":-7},)"
            R"("ready":false,"relay_epoch":18446744073709551615,"role":"","sid":"s","starts_at":"","status":"",)"
            R"("stranger":false,"title":""})");

  // Even an empty list has both arrays and a user object with blank fields; none of the three
  // becomes null.
  service::SessionList empty;
  EXPECT_EQ(json_compact(session_list_serialize(empty)),
            R"({"invites":[],"sessions":[],"user":{"avatar":"","handle":"","name":"","uid":0}})");
}

TEST(ReplyWritersTest, WritesTheSmallRecords) {
  service::SessionInvite invite;
  invite.sid = "s";
  invite.from = member(1);
  invite.owner = member(2, "");
  // Each row is serialized while the table is built; the loop below only compares texts. The
  // negative starts_in and uploader show that those fields are signed.
  const struct {
    json value;
    const char* want;
  } kCases[] = {
      {invite_serialize(invite),
       R"({"at":"","duration_min":0,"expires_at":"","from":{"avatar":"https://media.hv.test/a.png","handle":"h1",)"
       R"("name":"Name 1","uid":1},"live":true,"members":0,"owner":{"avatar":"","handle":"h2","name":"Name 2",)"
       R"("uid":2},"role":"","sid":"s","starts_at":"","status":"","title":""})"},
      {reminder_serialize({"s", "T", "2026-12-16T10:00:00Z", -60}),
       R"({"sid":"s","starts_at":"2026-12-16T10:00:00Z","starts_in":-60,"title":"T"})"},
      {privacy_serialize({}), R"({"email_contacts":true,"email_sessions":true,"session_invites":"contacts"})"},
      {rec_status_serialize({true, 5, std::numeric_limits<uint64_t>::max(), "/r", "", 2, false}),
       R"({"bytes":18446744073709551615,"dir":"/r","dropped":2,"error":"","on":true,"paused":false,"secs":5})"},
      {chat_upload_reply_serialize({service::ChatFile{"f1", "a.txt", 3, 3, true, -4, false}, std::nullopt}),
       R"({"file":{"complete":true,"deleted":false,"id":"f1","name":"a.txt","received":3,"size":3,)"
       R"("uploader":-4},"message":null})"},
      {chat_message_serialize({9, std::nullopt, "hi", std::nullopt, ""}),
       R"({"author":null,"created":"","file":null,"id":9,"text":"hi"})"},
  };
  for (const auto& c : kCases) EXPECT_EQ(json_compact(c.value), c.want);
}

TEST(ReplyWritersTest, KeepsTheFieldOrderOfListEntries) {
  // JSON has no NaN or infinity, so x and w come out as null. The h of 1 is written as 1.0 because
  // the field is floating point, while width and height stay integers. The keys keep the order in
  // which they are added, "id" first, instead of being sorted as in the records above.
  video::CaptureSource window{"w:7", "Editor", 800, 600, NAN, 2.5, INFINITY, 1, false, true, "Editor - a.txt"};
  EXPECT_EQ(json_compact(capture_source_entry(window)),
            R"({"id":"w:7","name":"Editor","width":800,"height":600,"x":null,"y":2.5,"w":null,"h":1.0,)"
            R"("primary":false,"window":true,"app":"Editor - a.txt"})");
  video::CaptureSource display{"m:0", "Display 1", 1920, 1080, 0, 0, 1920, 1080, true, false, ""};
  EXPECT_EQ(json_compact(capture_source_entry(display)),
            R"({"id":"m:0","name":"Display 1","width":1920,"height":1080,"x":0.0,"y":0.0,"w":1920.0,"h":1080.0,)"
            R"("primary":true,"window":false,"app":""})");
  EXPECT_EQ(json_compact(sound_app_entry({"app:9", "Player", 4242})), R"({"id":"app:9","name":"Player","pid":4242})");
}

TEST(ReplyWritersTest, ConvertsListsWithMemberPictures) {
  BridgeFixture f;
  // Pictures are cached by their address on the service.
  const std::string media = "https://" + f.app().api->service_host() + "/media/";
  // The lambda hides the function of the same name, hence the full qualification inside it.
  // Leaving the avatar out gives a cached address, while an explicit "" gives no picture, which is
  // why the parameter is an optional.
  auto member = [&](int64_t uid, std::optional<std::string> avatar = std::nullopt) {
    return ::hv::bridge::member(uid, avatar ? *avatar : media + std::to_string(uid) + ".png");
  };
  f.app().avatar_cache.with([&](auto& cache) {
    // Covers uids 0 to 61, one more than the contacts below need, so a blank picture there comes
    // from the limit and not from a gap in the cache.
    for (int uid = 0; uid <= 61; ++uid) cache[media + std::to_string(uid) + ".png"] = kPicture;
  });

  std::vector<service::Contact> contacts;
  // 61 contacts are one more than get a picture: indexes 0 to 59 carry it, and index 60 stays in
  // the list with an empty avatar.
  for (int uid = 0; uid < 61; ++uid) contacts.push_back({member(uid), "anyone"});
  json out = json::array();
  contacts_to_json(f.app(), contacts, out);
  ASSERT_EQ(out.size(), 61u);
  EXPECT_EQ(out[0]["avatar"], kPicture);
  EXPECT_EQ(out[59]["avatar"], kPicture);
  EXPECT_EQ(json_compact(out[60]), R"({"avatar":"","handle":"h60","invites":"anyone","name":"Name 60","uid":60})");

  json blocks = json::array();
  // The member's keys and blocked_at share one flat object, unlike a contact request, which nests
  // the member under "user".
  blocks_to_json(f.app(), std::vector<service::BlockedMember>{{member(1), "2026-12-01T00:00:00Z"}, {member(99, ""), ""}},
                 blocks);
  EXPECT_EQ(json_compact(blocks),
            std::string(R"([{"avatar":")") + kPicture +
                R"(","blocked_at":"2026-12-01T00:00:00Z","handle":"h1","name":"Name 1","uid":1},)"
                R"({"avatar":"","blocked_at":"","handle":"h99","name":"Name 99","uid":99}])");

  json requests = json::array();
  contact_requests_to_json(f.app(), std::vector<service::ContactRequest>{{member(2, ""), "t"}}, requests);
  EXPECT_EQ(json_compact(requests), R"([{"sent_at":"t","user":{"avatar":"","handle":"h2","name":"Name 2","uid":2}}])");

  service::SessionInvite invite;
  invite.from = member(3);
  invite.owner = member(4);
  json invites = json::array();
  inbox_invites_to_json(f.app(), std::vector<service::SessionInvite>{invite}, invites);
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0]["from"]["avatar"], kPicture);
  EXPECT_EQ(invites[0]["owner"]["avatar"], kPicture);
  // The same 12 keys as invite_serialize writes: the conversion changes pictures but adds and
  // drops no key.
  EXPECT_EQ(invites[0].size(), 12u);

  // The invites list shows the inviter's picture; the owner's stays the service's address.
  const json item = invite_item(f.app(), invite);
  EXPECT_EQ(item["from"]["avatar"], kPicture);
  EXPECT_EQ(item["owner"]["avatar"], media + "4.png");
  EXPECT_EQ(item["from"]["uid"], 3);
  EXPECT_EQ(item.size(), 12u);
  // This address is on another host and not in the cache; the item then shows an empty picture and
  // does not pass the address on.
  invite.from = member(5, "https://elsewhere.example/5.png");
  EXPECT_EQ(invite_item(f.app(), invite)["from"]["avatar"], "");
}

}  // namespace
}  // namespace hv::bridge
