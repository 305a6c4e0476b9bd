/*
 * Runs the X11 editor window against a private Xvfb server, with a second XCB connection, c_,
 * playing both the host and the user. SetUp builds the parent window, an editor with a logging
 * control and then the window inside the parent. Injected input travels from c_ through the server
 * to the window's own connection, and reaches log_ only when a test pumps the window. Requests on
 * c_ must be flushed before waiting on them, and the window must be synced before c_ can rely on
 * seeing its effect. The editor runs on a fake clock, while waits are bounded in real time.
 */
#include "platform/plugin_gui_x11/x11_editor_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/plugin_gui/embedded_fonts.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/xvfb.h"
#include "testing/fake_clock.h"
#include "testing/plugin_gui/gallery.h"
#include "testing/temp_dir.h"

namespace hv::gui {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// Draws the kit gallery; logs its input; a press at y >= 700 opens a text entry.
class GalleryControl final : public Control {
 public:
  GalleryControl(const testing::Gallery& gallery, Log& log)
      : Control({0, 0, 560, 760}), gallery_(gallery), log_(log) {}
  void Draw(Canvas& c) override { gallery_.draw(c); }
  void OnMouseDown(float x, float y) override {
    add("down", x, y);
    // The typing test clicks at y 720 to get here; the pointer test stays at y 310 or less, so it
    // opens no entry.
    if (y >= 700) GetUI()->create_text_entry(*this, {20, 700, 300, 740}, {.font = "sans"}, "", 16);
  }
  void OnMouseUp(float x, float y) override { add("up", x, y); }
  void OnMouseDrag(float x, float y, float, float) override { add("drag", x, y); }
  void OnMouseDblClick(float x, float y) override { add("dbl", x, y); }
  void OnMouseWheel(float, float, float d) override { log_.push_back("wheel " + std::to_string(int(d))); }
  void OnMouseOut() override { log_.push_back("out"); }
  void OnTextEntryCompletion(std::string_view text) override { log_.push_back("entry " + std::string(text)); }

 private:
  void add(const char* what, float x, float y) {
    // Coordinates are cut to whole numbers so that a test can compare exact strings such as "down
    // 100,100".
    log_.push_back(std::string(what) + " " + std::to_string(int(x)) + "," + std::to_string(int(y)));
  }
  // Both references point into the fixture, which declares them before editor_ and so destroys
  // them after it.
  const testing::Gallery& gallery_;
  Log& log_;
};

class X11EditorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HV_REQUIRE_TOOLS("Xvfb", "xclip");
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    // xcb_connect returns a connection object even on failure, so the error is asked for
    // separately and TearDown still has to disconnect it.
    c_ = xcb_connect(xvfb_.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    map_multi_key();
    parent_ = make_parent();
    editor_ = make_editor();
    window_ = open(*editor_, parent_);
    ASSERT_NE(window_, nullptr);
  }

  // The window goes first, while its parent still exists: disconnecting c_ destroys the parent and
  // everything inside it. c_ is null when SetUp stopped before connecting.
  void TearDown() override {
    window_.reset();
    if (c_ != nullptr) xcb_disconnect(c_);
  }

  // Compose needs a Multi_key on the server's keymap: a key code without
  // symbols becomes one (before the editor reads the keymap).
  void map_multi_key() {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    // The count fits a byte because X key codes start at 8 or above: 8 to 255 gives 248.
    const uint8_t first = setup->min_keycode, count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
    auto* r = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, count), nullptr);
    ASSERT_NE(r, nullptr);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    const int per = r->keysyms_per_keycode;
    // The reply is one flat table with `per` symbols for each key code. With first 8 and per 7, i
    // = 2 is key code 10 and covers entries 14 to 20. The search runs from the highest code down
    // and stops at the first whose entries are all zero.
    for (int i = count - 1; i >= 0 && multi_key_ == 0; --i) {
      if (std::all_of(syms + i * per, syms + (i + 1) * per, [](xcb_keysym_t k) { return k == 0; })) {
        multi_key_ = uint8_t(first + i);
      }
    }
    // syms points into the reply, so this comes after its last use.
    std::free(r);
    ASSERT_NE(multi_key_, 0);
    std::vector<xcb_keysym_t> multi(size_t(per), 0xff20);  // Multi_key in every column
    xcb_change_keyboard_mapping(c_, 1, multi_key_, uint8_t(per), multi.data());
    // The reply itself is of no interest. The server handles one client's requests in order, so
    // its arrival proves that the new mapping is in force before the editor's separate connection
    // reads it.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  // The host's window: 1200 x 1600 at the screen's corner, telling us of its children's maps.
  xcb_window_t make_parent() {
    const xcb_window_t w = xcb_generate_id(c_);
    // SUBSTRUCTURE_NOTIFY is what lets c_ see the editor's window being mapped although another
    // connection creates it; open() waits for that event.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // The size leaves room for the editor at its largest scale, 2: 1120 x 1520. At 0,0 the
    // parent's coordinates equal the root coordinates that XTest takes.
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 1200, 1600, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(c_, w);
    // wait_for_event() only polls and does not flush, so without this the requests could stay in
    // the buffer and the map never happen.
    xcb_flush(c_);
    wait_for_event(XCB_MAP_NOTIFY, w);
    return w;
  }

  std::unique_ptr<Editor> make_editor() {
    auto e = std::make_unique<Editor>(560, 760, 1.0f, clock_);
    e->set_scale_constraints(1, 2);
    EXPECT_TRUE(e->load_font("sans", font_sans()));
    EXPECT_TRUE(e->load_font("sans-bold", font_sans_bold()));
    EXPECT_TRUE(e->load_font("mono", font_mono()));
    e->attach_control(std::make_unique<GalleryControl>(gallery_, log_));
    return e;
  }

  // Opens the window, waits until the server mapped it and draws the first frame.
  std::unique_ptr<X11EditorWindow> open(Editor& editor, xcb_window_t parent, std::vector<std::string> opener = {}) {
    X11WindowOptions options{.display = xvfb_.display()};
    // An empty opener keeps the default command of the options.
    if (!opener.empty()) options.open_command = opener;
    // Grants every size and records it, so that a test can check what the editor asked for.
    options.request_resize = [this](int w, int h) {
      resizes_.push_back({w, h});
      return true;
    };
    auto w = X11EditorWindow::open(editor, parent, options);
    EXPECT_TRUE(w) << (w ? "" : w.error());
    if (!w) return nullptr;
    wait_for_event(XCB_MAP_NOTIFY, (*w)->window());
    (*w)->on_frame_tick();
    (*w)->sync();
    return std::move(*w);
  }

  // Blocks on the test's own connection until `type` arrives for `window`.
  // Fails the test after 5 s without it rather than hanging.
  void wait_for_event(uint8_t type, xcb_window_t window) {
    for (;;) {
      // Asked before poll(), because XCB may already have read the event into its own queue, where
      // the descriptor no longer shows it. Events that don't match are dropped, so waits must
      // follow the order in which events happen.
      xcb_generic_event_t* ev = xcb_poll_for_event(c_);
      if (ev == nullptr) {
        pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 5000), 0) << "no event " << int(type) << " for window " << window;
        continue;
      }
      // The mask removes the bit that marks events sent by another client. The cast is read only
      // after the type matches, and it fits map events, the one kind waited for here.
      const bool match = (ev->response_type & 0x7f) == type &&
                         reinterpret_cast<xcb_map_notify_event_t*>(ev)->window == window;
      std::free(ev);
      if (match) return;
    }
  }

  // Runs the window's ticks, waiting for its connection between them, until `done`.
  // Runs the editor as a host does: on its descriptor and on a 16 ms frame
  // timer (events XCB has already queued leave nothing on the descriptor).
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      // A tick comes before the first check, so input that is already waiting counts even if
      // `done` would be asked only once.
      window_->on_frame_tick();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{window_->fd(), POLLIN, 0};
      ::poll(&p, 1, 16);
    }
  }
  bool pump_until_logged(const std::string& line) {
    // Any earlier line matches too, so a test waiting for a repeat must clear log_ first or count
    // its lines.
    return pump_until([&] { return std::find(log_.begin(), log_.end(), line) != log_.end(); });
  }

  // `detail` is the button or key code; for motion, 0 means that x and y are absolute root
  // coordinates. The request is only queued, and the caller flushes.
  void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, root_, x, y, 0);
  }
  void click(int16_t x, int16_t y) {
    // A faked press lands wherever the pointer is, so the pointer has to move first.
    fake(XCB_MOTION_NOTIFY, 0, x, y);
    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
    xcb_flush(c_);
  }

  xcb_window_t focus() {
    auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    const xcb_window_t w = r != nullptr ? r->focus : 0;
    std::free(r);
    return w;
  }

  Image screenshot(xcb_window_t w, int width, int height) {
    auto* r = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, uint16_t(width), uint16_t(height), ~0u), nullptr);
    Image img{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    // An empty image compares unequal to a real frame, so a failed request, such as one for an
    // area outside the window, fails the test.
    if (r == nullptr) return {};
    const uint8_t* px = xcb_get_image_data(r);
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
      // The server's pixels are four bytes in the order blue, green, red, padding. Bytes 10 20 30
      // 0 become 30 20 10 255, the padding being replaced by full opacity.
      img.rgba[i] = px[i + 2], img.rgba[i + 1] = px[i + 1], img.rgba[i + 2] = px[i], img.rgba[i + 3] = 255;
    }
    std::free(r);
    return img;
  }

  // Declared first so that the server is stopped last, after everything that talks to it.
  hv::testing::XvfbServer xvfb_{"1400x1700x24"};
  hv::testing::FakeClock clock_;
  testing::Gallery gallery_;
  Log log_;
  std::vector<PixelSize> resizes_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t parent_ = 0;
  // 0 means not found; it is no valid key code.
  uint8_t multi_key_ = 0;
  // Declared before window_ and so destroyed after it, because the editor must outlive its window.
  std::unique_ptr<Editor> editor_;
  std::unique_ptr<X11EditorWindow> window_;
};

TEST_F(X11EditorWindowTest, ShowsTheOffscreenFrameUnchanged) {
  const Image frame = editor_->surface().image();
  // No pumping is needed: open() has already drawn the first frame and synced.
  EXPECT_EQ(screenshot(window_->window(), 560, 760), frame);
  // After a resize the window shows the new frame at its new size.
  ASSERT_TRUE(editor_->resize_to_scale(1.5f));
  // 560 x 1.5 = 840 and 760 x 1.5 = 1140, asked of the host exactly once.
  EXPECT_EQ(resizes_, (std::vector<PixelSize>{{840, 1140}}));
  window_->on_frame_tick();
  window_->sync();
  EXPECT_EQ(screenshot(window_->window(), 840, 1140), editor_->surface().image());
}

TEST_F(X11EditorWindowTest, TakesPointerInputThroughXTest) {
  click(100, 100);
  clock_.advance(1s);
  fake(XCB_MOTION_NOTIFY, 0, 200, 300);
  fake(XCB_BUTTON_PRESS, 1);
  fake(XCB_MOTION_NOTIFY, 0, 220, 310);
  fake(XCB_BUTTON_RELEASE, 1);
  // X reports the wheel as clicks of buttons 4 and 5. Each press logs one step, 1 or -1, and the
  // releases log nothing.
  fake(XCB_BUTTON_PRESS, 4), fake(XCB_BUTTON_RELEASE, 4);
  fake(XCB_BUTTON_PRESS, 5), fake(XCB_BUTTON_RELEASE, 5);
  xcb_flush(c_);
  // This is the last input injected, so once it is logged the whole log can be compared.
  ASSERT_TRUE(pump_until_logged("wheel -1"));
  EXPECT_EQ(log_, (Log{"down 100,100", "up 100,100", "down 200,300", "drag 220,310", "up 220,310", "wheel 1",
                       "wheel -1"}));
  // A second press soon after on the editor's clock is a double click, and its release still arrives.
  log_.clear();
  clock_.advance(1s);
  click(50, 50);
  clock_.advance(100ms);
  ASSERT_TRUE(pump_until_logged("up 50,50"));
  click(50, 50);
  // Counts lines because "up 50,50" is already in the log from the first click.
  ASSERT_TRUE(pump_until([&] { return log_.size() == 4; }));
  EXPECT_EQ(log_, (Log{"down 50,50", "up 50,50", "dbl 50,50", "up 50,50"}));
  // Leaving the editor for the rest of the host's window.
  editor_->enable_mouse_over(true);
  log_.clear();
  fake(XCB_MOTION_NOTIFY, 0, 60, 60);
  // x 900 is beyond the editor's 560 but still inside the parent's 1200.
  fake(XCB_MOTION_NOTIFY, 0, 900, 60);
  xcb_flush(c_);
  ASSERT_TRUE(pump_until_logged("out"));
}

TEST_F(X11EditorWindowTest, TypesWithComposeWhileAnEntryIsOpen) {
  // Key codes of the server's evdev keymap.
  constexpr uint8_t kA = 38, kS = 39, kE = 26, kApostrophe = 48, kShift = 50, kBackspace = 22, kReturn = 36;
  const auto type = [&](uint8_t code) {
    fake(XCB_KEY_PRESS, code);
    fake(XCB_KEY_RELEASE, code);
  };
  // Keys before an entry opens reach nothing: the focus stays the host's.
  EXPECT_NE(focus(), window_->window());
  click(30, 720);
  ASSERT_TRUE(pump_until([&] { return editor_->text_entry_open(); })) << ::testing::PrintToString(log_);
  // Makes sure that the server has handled the window's focus request before c_ asks who has the
  // focus.
  window_->sync();
  EXPECT_EQ(focus(), window_->window());
  // Backspace removes the s, leaving "a"; the compose sequence then adds an accented e and Shift
  // an "E".
  type(kA), type(kS), type(kBackspace);
  type(multi_key_), type(kApostrophe), type(kE);  // compose ' e
  fake(XCB_KEY_PRESS, kShift), type(kE), fake(XCB_KEY_RELEASE, kShift);
  type(kReturn);
  xcb_flush(c_);
  ASSERT_TRUE(pump_until([&] { return !editor_->text_entry_open(); }));
  // The literal is split because a hex escape takes every hex digit that follows, and E is one.
  EXPECT_EQ(log_.back(), "entry a\xc3\xa9" "E");
  window_->sync();
  EXPECT_EQ(focus(), parent_);  // handed back
}

TEST_F(X11EditorWindowTest, ClipboardBothWaysWithXclip) {
  // The editor's text, read by xclip while the window serves it.
  editor_->set_clipboard("from the editor \xe2\x9c\x93");
  int reader_in = -1, out = -1;
  const pid_t pid = hv::testing::start_child(
      {"xclip", "-display", xvfb_.display(), "-selection", "clipboard", "-o", "-target", "UTF8_STRING"}, {},
      &reader_in, &out);
  ASSERT_GT(pid, 0);
  ::close(reader_in);
  std::string got;
  for (;;) {
    window_->on_readable();  // events xcb already read arrive without the descriptor turning readable
    // Both descriptors are watched because xclip gets its text only if this same thread answers
    // its request through the window.
    pollfd p[2] = {{window_->fd(), POLLIN, 0}, {out, POLLIN, 0}};
    ASSERT_GT(::poll(p, 2, 5000), 0);
    // Any event counts, a hang-up included, so that read() can return 0 at the end of the output
    // and finish the loop.
    if (p[1].revents != 0) {
      char buf[256];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
  }
  const auto end = hv::testing::wait_child(pid, out);
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(got, "from the editor \xe2\x9c\x93");

  // xclip's text, read by the editor, once the server says xclip owns the clipboard.
  const auto* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
  ASSERT_TRUE(xfixes != nullptr && xfixes->present);
  // XFixes expects a client to announce its version before it uses other requests.
  std::free(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
  auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 9, "CLIPBOARD"), nullptr);
  ASSERT_NE(atom, nullptr);
  const xcb_atom_t clipboard = atom->atom;
  std::free(atom);
  // Asked for before xclip starts, so that its taking of the clipboard is reported.
  xcb_xfixes_select_selection_input(c_, root_, clipboard, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  xcb_flush(c_);
  int in = -1, xclip_out = -1;
  // With -loops 1 xclip exits after serving one request, and -verbose keeps it in the foreground,
  // so this pid is the process that owns the clipboard.
  const pid_t owner = hv::testing::start_child(
      {"xclip", "-display", xvfb_.display(), "-selection", "clipboard", "-i", "-loops", "1", "-verbose"}, {}, &in,
      &xclip_out);
  ASSERT_GT(owner, 0);
  ASSERT_EQ(::write(in, "from xclip", 10), 10);
  ::close(in);
  bool xclip_owns = false;
  while (!xclip_owns) {
    xcb_generic_event_t* ev = xcb_poll_for_event(c_);
    if (ev == nullptr) {
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      continue;
    }
    const auto* n = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
    // Extension events are numbered from a base the server assigns. A notice that names the
    // editor's window, or no owner, is passed over.
    xclip_owns = ev->response_type == xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY &&
                 n->owner != window_->window() && n->owner != XCB_NONE;
    std::free(ev);
  }
  EXPECT_TRUE(xclip_owns);
  if (xclip_owns) {
    EXPECT_EQ(editor_->clipboard(), "from xclip");
  }
  ::kill(owner, SIGTERM);  // gone already when it served its one request
  hv::testing::wait_child(owner, xclip_out);
}

TEST_F(X11EditorWindowTest, OpensOnlyHttpsAddressesWithTheOpener) {
  hv::testing::TempDir dir;
  const auto fifo = dir.path() / "opened";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto opener = dir.path() / "xdg-open";
  // printf repeats its format for each argument, so the output is the argument count and then
  // every argument, each closed by "|". The temporary stream closes at the end of the statement,
  // before the script is run.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << fifo.string() << "'\n";
  ::chmod(opener.c_str(), 0700);
  // The open command is fixed when a window opens, so the fixture's window is replaced.
  window_.reset();
  window_ = open(*editor_, parent_, {opener.string()});
  ASSERT_NE(window_, nullptr);
  EXPECT_FALSE(editor_->open_url("file:///etc/passwd"));
  EXPECT_FALSE(editor_->open_url("-x"));
  ASSERT_TRUE(editor_->open_url("https://halvern.app/help/session?a=1&b=$(x)"));
  // The first (and only) writer is the https one, as one argument.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 5000), 0) << "the opener never wrote";
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) line.append(buf, size_t(n));
    // A read of 0 bytes with nothing collected means that no writer has opened the fifo yet; only
    // after data does it mean the end.
    if (n == 0 && !line.empty()) break;  // the writer closed
  }
  ::close(fd);
  EXPECT_EQ(line, "1|https://halvern.app/help/session?a=1&b=$(x)|");
}

TEST_F(X11EditorWindowTest, OutlivesItsParentAndReopensCleanly) {
  // The server destroys child windows with their parent, so window_ now holds the id of a window
  // that is gone.
  xcb_destroy_window(c_, parent_);
  xcb_flush(c_);
  window_->on_frame_tick();
  window_->sync();
  editor_->resize_to_scale(2);  // requests on a window that is gone fail quietly
  window_->on_frame_tick();
  window_.reset();
  // Two at once, then many open-close rounds.
  parent_ = make_parent();
  auto second_editor = make_editor();
  window_ = open(*editor_, parent_);
  auto second = open(*second_editor, parent_);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->window(), window_->window());
  second.reset();
  for (int round = 0; round < 100; ++round) {
    // Closes the old window before the next opens, so editor_ has one window at a time.
    window_.reset();
    window_ = open(*editor_, parent_);
    ASSERT_NE(window_, nullptr);
  }
}

}  // namespace
}  // namespace hv::gui
