/*
 * Checks the pointer query against a real X server: a second connection to a private Xvfb warps
 * the pointer, and X11Pointer must read the same place.
 */
#include "platform/x11/x11_pointer.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "testing/desktop/child_process.h"
#include "testing/desktop/xvfb.h"

namespace hv::platform {
namespace {

TEST(X11PointerTest, ReadsWherePointerWasWarped) {
  HV_REQUIRE_TOOLS("Xvfb");
  hv::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  auto pointer = X11Pointer::connect(xvfb.display().c_str());
  ASSERT_TRUE(pointer) << pointer.error();

  xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, 123, 45);
  // A warp has no reply. The server handles a connection's requests in order, so this later reply
  // proves the warp took effect.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the warp is done
  EXPECT_EQ((*pointer)->position(), std::make_pair(int32_t(123), int32_t(45)));
  xcb_disconnect(c);

  EXPECT_FALSE(X11Pointer::connect(":987654"));
}

}  // namespace
}  // namespace hv::platform
