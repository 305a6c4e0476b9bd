// The CLAP editor extensions' published layout on x86-64: what a host built
// from the real ABI would read at each offset.
#include <cstddef>

#include <gtest/gtest.h>

#include "platform/plugin_abi/clap_gui_abi.h"

namespace {

// Compares the header's member offsets, struct sizes, extension names and event flag bits with
// numbers written out by hand, so a wrong declaration can't confirm itself. The offsets go through
// a table and one loop; sizes and constants follow as single checks. In the function tables a
// pointer takes 8 bytes, so an offset gives a position: set_parent at 80 is the eleventh pointer
// of clap_plugin_gui.
TEST(ClapGuiLayoutTest, EditorExtensionsMatchTheAbi) {
  const struct { const char* name; size_t offset, want; } fields[] = {
      {"window.x11", offsetof(clap_window, x11), 8},
      {"hints.can_resize_vertically", offsetof(clap_gui_resize_hints, can_resize_vertically), 1},
      {"hints.preserve_aspect_ratio", offsetof(clap_gui_resize_hints, preserve_aspect_ratio), 2},
      {"hints.aspect_ratio_width", offsetof(clap_gui_resize_hints, aspect_ratio_width), 4},
      {"hints.aspect_ratio_height", offsetof(clap_gui_resize_hints, aspect_ratio_height), 8},
      {"gui.create", offsetof(clap_plugin_gui, create), 16},
      {"gui.set_scale", offsetof(clap_plugin_gui, set_scale), 32},
      {"gui.get_size", offsetof(clap_plugin_gui, get_size), 40},
      {"gui.adjust_size", offsetof(clap_plugin_gui, adjust_size), 64},
      {"gui.set_size", offsetof(clap_plugin_gui, set_size), 72},
      {"gui.set_parent", offsetof(clap_plugin_gui, set_parent), 80},
      {"gui.suggest_title", offsetof(clap_plugin_gui, suggest_title), 96},
      {"gui.hide", offsetof(clap_plugin_gui, hide), 112},
      {"host_gui.request_resize", offsetof(clap_host_gui, request_resize), 8},
      {"host_gui.closed", offsetof(clap_host_gui, closed), 32},
      {"host_fd.modify_fd", offsetof(clap_host_posix_fd_support, modify_fd), 8},
      {"host_fd.unregister_fd", offsetof(clap_host_posix_fd_support, unregister_fd), 16},
  };
  for (const auto& f : fields) {
    // EXPECT_EQ knows just the two numbers, so the trace adds the member's name. A mismatch
    // doesn't stop the loop, so one shifted member shows up together with those it moved.
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.offset, f.want);
  }
  EXPECT_EQ(sizeof(clap_window), 16u);
  EXPECT_EQ(sizeof(clap_gui_resize_hints), 12u);
  // hide starts at 112 and takes 8 bytes, which makes 120, so nothing may be declared after it.
  EXPECT_EQ(sizeof(clap_plugin_gui), 120u);
  EXPECT_EQ(sizeof(clap_host_gui), 40u);
  EXPECT_EQ(sizeof(clap_plugin_posix_fd_support), 8u);
  EXPECT_STREQ(CLAP_EXT_GUI, "clap.gui");
  EXPECT_STREQ(CLAP_WINDOW_API_X11, "x11");
  EXPECT_STREQ(CLAP_EXT_POSIX_FD_SUPPORT, "clap.posix-fd-support");
  EXPECT_EQ(CLAP_POSIX_FD_READ, 1u);
  EXPECT_EQ(CLAP_POSIX_FD_WRITE, 2u);
  EXPECT_EQ(CLAP_POSIX_FD_ERROR, 4u);
}

}  // namespace
