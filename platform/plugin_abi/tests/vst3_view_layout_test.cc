// The VST3 editor view's ABI on Linux: slots, ids and the rectangle's layout,
// as a host built from the published description sees them.
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/plugin_abi/vst3_view_abi.h"
#include "testing/hex.h"

namespace vst3 {
namespace {

// Itanium C++ ABI: a pointer to a virtual member function holds one plus the
// byte offset of its slot in the vtable.
template <typename M>
int view_slot_of(M member) {
  ptrdiff_t words[2];
  static_assert(sizeof(M) == sizeof(words));
  std::memcpy(words, &member, sizeof(words));
  return static_cast<int>((words[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
}

TEST(Vst3ViewAbiTest, SlotsIdsAndRectangleMatchTheAbi) {
  const struct { const char* name; int slot, want; } slots[] = {
      {"isPlatformTypeSupported", view_slot_of(&IPlugView::isPlatformTypeSupported), 3},
      {"attached", view_slot_of(&IPlugView::attached), 4},
      {"removed", view_slot_of(&IPlugView::removed), 5},
      {"onKeyDown", view_slot_of(&IPlugView::onKeyDown), 7},
      {"getSize", view_slot_of(&IPlugView::getSize), 9},
      {"onSize", view_slot_of(&IPlugView::onSize), 10},
      {"setFrame", view_slot_of(&IPlugView::setFrame), 12},
      {"canResize", view_slot_of(&IPlugView::canResize), 13},
      {"checkSizeConstraint", view_slot_of(&IPlugView::checkSizeConstraint), 14},
      {"resizeView", view_slot_of(&IPlugFrame::resizeView), 3},
      {"setContentScaleFactor", view_slot_of(&IPlugViewContentScaleSupport::setContentScaleFactor), 3},
  };
  for (const auto& s : slots) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.slot, s.want);
  }
  const struct { const char* name; Uid id; const char* hex; } ids[] = {
      {"IPlugView", IPlugView::iid, "5bc32507d06049eaa6151b522b755b29"},
      {"IPlugFrame", IPlugFrame::iid, "367faf01afa946938d4da2a0ed0882a3"},
      {"IPlugViewContentScaleSupport", IPlugViewContentScaleSupport::iid, "65ed96908ac445258aadef7a72ea703f"},
  };
  for (const auto& i : ids) {
    SCOPED_TRACE(i.name);
    const auto want = hv::testing::from_hex(i.hex);
    ASSERT_EQ(want.size(), 16u);
    EXPECT_EQ(std::memcmp(i.id.bytes, want.data(), 16), 0);
  }
  EXPECT_EQ(sizeof(ViewRect), 16u);
  EXPECT_EQ(offsetof(ViewRect, right), 8u);
  EXPECT_STREQ(kPlatformTypeX11EmbedWindowID, "X11EmbedWindowID");
  EXPECT_STREQ(kViewTypeEditor, "editor");
}

}  // namespace
}  // namespace vst3
