// The group's own records: the policy, the leaf record and the commit data,
// their exact written form, the forms readers accept and their limits.
#include "desktop/e2e/group_records.h"

#include <gtest/gtest.h>

namespace hv::e2e {
namespace {

// Puts an unrelated extension in front, so a reader has to find its record by type and not by
// position.
std::vector<mls::Extension> with(uint16_t type, std::string_view json) {
  return {{0x0001, {9}}, {type, Bytes(json.begin(), json.end())}};
}

TEST(GroupRecordsTest, WritesExactForms) {
  // An old policy is already in the list: its data is replaced where it stands and the type 7
  // extension is kept.
  auto policy = hv_policy_write({.sid = "S1", .room_cap = 8, .door = true}, {{kExtHvPolicy, {1}}, {7, {2}}});
  ASSERT_TRUE(policy);
  ASSERT_EQ(policy->size(), 2u);  // replaced in place
  EXPECT_EQ(as_chars((*policy)[0].data), R"({"v":2,"sid":"S1","room_cap":8,"e2e":"required","door":true})");
  // The list has no leaf record yet, so the new one goes last. The quote in the ticket text must
  // come out escaped.
  auto leaf = leaf_extension_write({.t = "tk\"", .app = "App", .pr = 3}, {{7, {2}}});
  ASSERT_TRUE(leaf);
  ASSERT_EQ(leaf->size(), 2u);  // appended
  EXPECT_EQ((*leaf)[1].type, kExtHvLeaf);
  EXPECT_EQ(as_chars((*leaf)[1].data), R"({"t":"tk\"","app":"App","pr":3})");
  // Empty commit data is written as no bytes at all, not as {}, and fields without a value are
  // left out.
  EXPECT_TRUE(commit_ad_encode({}).empty());
  EXPECT_EQ(as_chars(commit_ad_encode({.pres = {2, 5}})), R"({"pres":[2,5]})");
  EXPECT_EQ(as_chars(commit_ad_encode({.stmt = "s", .rev = {"r"}})), R"({"stmt":"s","rev":["r"]})");
}

TEST(GroupRecordsTest, PolicyReader) {
  const std::string ok = R"({"v":2,"sid":"S1","room_cap":1,"e2e":"required","door":false})";
  std::string padded = R"({"v":2,"sid":"S1","room_cap":5,"e2e":"required","door":false,"x":")";
  // Leaves 2 bytes for the closing quote and brace, so the text is exactly at the limit. The extra
  // x field is ignored, and one more space, harmless in JSON, is enough for the size error.
  padded += std::string(512 - padded.size() - 2, 'x') + "\"}";
  ASSERT_EQ(padded.size(), 512u);
  // Text that can't be read as the record is malformed; a record that reads well but has a
  // forbidden value breaks the rules. Room sizes 1 and 32 pass while 0 and 33 fail. The array form
  // lists the fields in written order and must have them all.
  const struct { const char* name; std::string json; std::optional<E2eError> want; } kCases[] = {
      {"room_cap 1", ok, std::nullopt},
      {"512 bytes", padded, std::nullopt},
      {"array form", R"([2,"S1",32,"required",true])", std::nullopt},
      {"513 bytes", padded + " ", malformed("hv_policy size")},
      {"v twice", R"({"v":2,"v":2,"sid":"S1","room_cap":1,"e2e":"required","door":false})", malformed("hv_policy")},
      {"missing door", R"({"v":2,"sid":"S1","room_cap":1,"e2e":"required"})", malformed("hv_policy")},
      {"short array", R"([2,"S1",32,"required"])", malformed("hv_policy")},
      {"second object", ok + "{}", malformed("hv_policy")},
      {"room_cap 0", R"({"v":2,"sid":"S1","room_cap":0,"e2e":"required","door":false})", rules("hv_policy fields")},
      {"room_cap 33", R"({"v":2,"sid":"S1","room_cap":33,"e2e":"required","door":false})", rules("hv_policy fields")},
      {"Required", R"({"v":2,"sid":"S1","room_cap":2,"e2e":"Required","door":false})", rules("hv_policy fields")},
      {"v 1", R"({"v":1,"sid":"S1","room_cap":2,"e2e":"required","door":false})", rules("hv_policy fields")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto p = hv_policy_read(with(kExtHvPolicy, c.json));
    if (!c.want) {
      EXPECT_TRUE(p);
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error(), *c.want);
    }
  }
  EXPECT_EQ(hv_policy_read(with(kExtHvLeaf, ok)).error(), rules("no hv_policy"));
  auto round = hv_policy_read(*hv_policy_write({.sid = "S1", .room_cap = 4}, {}));
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, (HvPolicy{.sid = "S1", .room_cap = 4}));
}

TEST(GroupRecordsTest, LeafReaderAndWriterLimits) {
  // Field order is free and unknown fields are skipped. A pr of 2^32 is refused, not cut down to
  // 32 bits, and 129 nested arrays end in an error.
  const struct { const char* name; std::string json; std::optional<E2eError> want; } kCases[] = {
      {"object", R"({"pr":1,"t":"x","app":"a","extra":[1]})", std::nullopt},
      {"array", R"(["x","a",1])", std::nullopt},
      {"no pr", R"({"t":"x","app":"a"})", malformed("hv_leaf")},
      {"pr 2^32", R"({"t":"x","app":"a","pr":4294967296})", malformed("hv_leaf")},
      {"pr negative", R"({"t":"x","app":"a","pr":-1})", malformed("hv_leaf")},
      {"too deep", std::string(129, '[') + std::string(129, ']'), malformed("hv_leaf")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto l = leaf_extension_read(with(kExtHvLeaf, c.json));
    if (!c.want) {
      EXPECT_TRUE(l);
    } else {
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error(), *c.want);
    }
  }
  EXPECT_EQ(leaf_extension_read(with(kExtHvPolicy, "[]")).error(), rules("leaf without hv_leaf"));
  // {"t":"...","app":"","pr":0} is 24 bytes around the ticket text.
  const HvLeaf at_limit{.t = std::string(2048 - 24, 'x')};
  auto written = leaf_extension_write(at_limit, {});
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)[0].data.size(), 2048u);
  EXPECT_EQ(*leaf_extension_read(*written), at_limit);
  // One character more gives 2025 + 24 = 2049 bytes, which the writer refuses itself, so it can't
  // produce a leaf that readers reject.
  EXPECT_EQ(leaf_extension_write({.t = std::string(2048 - 23, 'x')}, {}).error(), malformed("hv_leaf size"));
  // Spaces alone are not a record either, so the size error shows that the length is checked
  // before parsing.
  EXPECT_EQ(leaf_extension_read(with(kExtHvLeaf, std::string(2049, ' '))).error(), malformed("hv_leaf size"));
}

TEST(GroupRecordsTest, CommitAdReader) {
  // No bytes, an empty object, an empty list and a null statement all mean the same as absent
  // fields. The array form goes stmt, rev, pres and may stop early, unlike the policy's, but a
  // fourth value is refused. Lists of five are over the limit.
  const struct { const char* name; std::string json; std::optional<CommitAd> want; std::optional<E2eError> error; } kCases[] = {
      {"no bytes", "", CommitAd{}, {}},
      {"empty object", "{}", CommitAd{}, {}},
      {"empty pres", R"({"pres":[]})", CommitAd{}, {}},
      {"stmt null", R"({"stmt":null})", CommitAd{}, {}},
      {"array form", R"(["s",["r"]])", CommitAd{.stmt = "s", .rev = {"r"}}, {}},
      {"all fields", R"({"pres":[4],"stmt":"s"})", CommitAd{.stmt = "s", .pres = {4}}, {}},
      {"five rev", R"({"rev":["a","b","c","d","e"]})", {}, malformed("commit ad lists")},
      {"five pres", R"({"pres":[1,2,3,4,5]})", {}, malformed("commit ad lists")},
      {"four values", R"(["s",[],[],1])", {}, malformed("commit ad")},
      {"stmt number", R"({"stmt":1})", {}, malformed("commit ad")},
      {"trailing object", "{}{}", {}, malformed("commit ad")},
      {"6145 bytes", std::string(6145, ' '), {}, malformed("commit ad size")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto ad = commit_ad_read(as_bytes(c.json));
    if (c.want) {
      ASSERT_TRUE(ad);
      EXPECT_EQ(*ad, *c.want);
    } else {
      ASSERT_FALSE(ad);
      EXPECT_EQ(ad.error(), *c.error);
    }
  }
  const CommitAd full{.stmt = "st", .rev = {"a", "b"}, .pres = {1, 7}};
  // What the writer produces with all three fields set must read back unchanged.
  EXPECT_EQ(*commit_ad_read(commit_ad_encode(full)), full);
}

TEST(GroupRecordsTest, AppTextIsCutOnCharacterBoundaries) {
  EXPECT_EQ(app_text_cut(std::string(40, 'a')), std::string(32, 'a'));
  // 32 two-byte characters would be 64 bytes: readers refuse more than 32.
  std::string cyrillic;
  for (int i = 0; i < 32; ++i) cyrillic += "\xD0\xB4";
  // The limit counts bytes: 32 bytes hold 16 of the two-byte characters.
  EXPECT_EQ(app_text_cut(cyrillic), cyrillic.substr(0, 32));
  // 1 + 30 bytes make 31; the next character would end at 33, so the cut falls one byte short of
  // the limit and doesn't split it.
  EXPECT_EQ(app_text_cut("a" + cyrillic), "a" + cyrillic.substr(0, 30));
  // 0xFF never occurs in UTF-8, so the text ends before it and the valid letters after it are
  // dropped too.
  EXPECT_EQ(app_text_cut("ok\xFFzz"), "ok");
}

}  // namespace
}  // namespace hv::e2e
