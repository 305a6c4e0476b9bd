#include "platform/keys/fake_key_state.h"

#include <gtest/gtest.h>

namespace hv::platform {
namespace {

// A program's push-to-talk thread may keep its source and reader past the
// test's keys; both must keep reading the last state set.
TEST(FakeKeysTest, SourceAndReaderOutliveTheKeys) {
  KeyReaderSource source;
  std::unique_ptr<KeyReader> reader;
  {
    FakeKeys keys;
    keys.set_held(TalkKey::kF13, true);
    keys.set_english(false);
    source = keys.source();
    reader = source();
    EXPECT_EQ(keys.opened(), 1);
  }
  EXPECT_TRUE(reader->held(TalkKey::kF13));
  EXPECT_FALSE(reader->held(TalkKey::kRightAlt));
  EXPECT_EQ(reader->layout_is_english(), false);
  auto second = source();
  EXPECT_TRUE(second->held(TalkKey::kF13));
}

}  // namespace
}  // namespace hv::platform
