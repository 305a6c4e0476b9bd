// Both bundles' editors as a music host embeds them on X11: a child of the
// host's window at 560 x 760, drawn and driven only by the host's timers and
// descriptor watch on its main thread, input from XTest scripts, the host's
// resizes and the editor's own requests, a parent destroyed first, two
// editors at once and many open-close rounds (the sanitizer's leak check
// runs at the end), the stored scale and host resizes through the editor's
// own layout. The test flavours' probe control shows what input reached the
// editor.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "platform/plugin_gui/headless_platform.h"
#include "plugin/ui/root_view.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/xvfb.h"
#include "testing/plugin_host/host_window.h"
#include "testing/plugin_host/plugin_host.h"
#include "testing/plugin_gui/reference_image.h"
#include "testing/plugin_ui/fake_plugin_port.h"
#include "testing/temp_dir.h"

namespace hv::testing {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

constexpr char kSeam[] = "service=hv.test\nloopback=hv.test:1\nloopback=relay1.hv.test:1\ntokens=memory\n";
// Key codes of the server's evdev keymap.
constexpr uint8_t kBackspace = 22, kReturn = 36;

bool isTestFlavour(const std::string& path) { return path.find("/test/") != std::string::npos; }

// The frame as a window shows it: premultiplied over black, opaque.
gui::Image overBlack(gui::Image img) {
  for (size_t i = 0; i < img.rgba.size(); i += 4) {
    for (size_t k = 0; k < 3; ++k) img.rgba[i + k] = uint8_t((img.rgba[i + k] * img.rgba[i + 3] + 127) / 255);
    img.rgba[i + 3] = 255;
  }
  return img;
}

// The editor's frame on the scripted port once its first refresh has taken
// the stored scale `scale`, as a window shows it.
gui::Image fakePortFrame(const std::string& scale) {
  FakePluginPort port;
  port.uiFile["scale"] = scale;
  gui::Editor editor(plugin::hui::kEditorWidth, plugin::hui::kEditorHeight, 1, port.fakeClock);
  gui::HeadlessPlatform platform;
  editor.set_platform(&platform);
  plugin::hui::layOutEditor(editor, port).refresh();
  editor.frame();
  return overBlack(editor.surface().image());
}

class EditorHostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HV_REQUIRE_TOOLS("Xvfb");
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    setenv("APPDATA", dir_.path().c_str(), 1);
    setenv("HOME", dir_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    parent_ = newParent();
    ASSERT_TRUE(parent_);
  }

  std::unique_ptr<HostWindow> newParent() {
    std::string error;
    auto w = HostWindow::open(xvfb_.display(), 1200, 1600, error);
    EXPECT_TRUE(w) << error;
    return w;
  }

  std::unique_ptr<PluginHost> load(const std::string& path, HostOptions options = {}) {
    std::string error;
    auto host = openPlugin(path, error, isTestFlavour(path) ? kSeam : "", options);
    EXPECT_TRUE(host) << error;
    return host;
  }

  // Opens the editor in `parent` and runs the host's ticks until its window is mapped there.
  bool openIn(PluginHost& host, HostWindow& parent) {
    std::string error;
    if (!host.openEditor(parent.id(), error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return pump(host, [&] {
      parent.sync();
      const auto kids = parent.children();
      return kids.size() == 1 && parent.geometry(kids[0]).value_or(WindowGeometry{}).mapped;
    });
  }

  // Runs the host's main loop: its timers, then the descriptor callbacks of
  // what is readable, waiting on those descriptors up to a 16 ms frame
  // between rounds, until `done` or 5 s.
  static bool pump(PluginHost& host, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      host.runTimers();
      host.runDescriptors();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::vector<pollfd> fds;
      for (int fd : host.watchedDescriptors()) fds.push_back({fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 16);
    }
  }

  // Waits (up to 5 s) until no window is left inside `parent`.
  static bool gone(HostWindow& parent) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      parent.sync();
      if (parent.children().empty()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      ::poll(nullptr, 0, 5);
    }
  }

  // A host resize to `asked`: the plug-in adjusts it to `taken` and its window follows.
  void expectHostResize(PluginHost& host, EditorSize asked, EditorSize taken) {
    SCOPED_TRACE(::testing::Message() << asked.width << "x" << asked.height);
    EXPECT_EQ(host.adjustEditor(asked), taken);
    host.resizeEditor(asked);
    ASSERT_TRUE(pump(host, [&] { return parent_->geometry(editorWindow()).value_or(WindowGeometry{}).width == taken.width; }));
    EXPECT_EQ(parent_->geometry(editorWindow()), (WindowGeometry{0, 0, taken.width, taken.height, true}));
    EXPECT_EQ(host.editorSize(), taken);
  }

  uint32_t editorWindow() {
    parent_->sync();
    const auto kids = parent_->children();
    return kids.size() == 1 ? kids[0] : 0;
  }

  XvfbServer xvfb_{"1400x1700x24"};
  TempDir dir_;
  std::unique_ptr<HostWindow> parent_;
};

class EditorHostTest : public EditorHostFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(EditorHostTest, OpensAsTheParentsChildAt560By760OnTheHostsTimers) {
  auto host = load(GetParam());
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->editorOffered());
  ASSERT_TRUE(openIn(*host, *parent_));
  const uint32_t child = editorWindow();
  EXPECT_EQ(parent_->geometry(child), (WindowGeometry{0, 0, 560, 760, true}));
  EXPECT_EQ(host->editorSize(), (EditorSize{560, 760}));
  // Idle every 20 ms and frames every 16 ms, both on the host's timers; the
  // editor's connection watched by the host.
  auto periods = host->timerPeriods();
  std::sort(periods.begin(), periods.end());
  EXPECT_EQ(periods, (std::vector<uint32_t>{16, 20}));
  EXPECT_EQ(host->watchedDescriptors().size(), 1u);
  // No keys taken while no text entry is open.
  EXPECT_EQ(parent_->focus(), parent_->id());
  host->closeEditor();
  // The editor's own connection destroys its window; the server may read the host's request first.
  EXPECT_TRUE(gone(*parent_));
  EXPECT_EQ(host->timerPeriods(), (std::vector<uint32_t>{20}));
  EXPECT_TRUE(host->watchedDescriptors().empty());
}

TEST_P(EditorHostTest, KeepsRunningWhenTheHostDestroysTheParentFirst) {
  auto host = load(GetParam());
  ASSERT_TRUE(host);
  ASSERT_TRUE(openIn(*host, *parent_));
  parent_->destroy();
  // A few frames against a window that is gone, then a host resize to it.
  for (int i = 0; i < 5; ++i) {
    host->runTimers();
    host->runDescriptors();
  }
  host->resizeEditor({560, 760});
  host->runTimers();
  host->closeEditor();
  // The plug-in still works and opens again in a new window.
  auto parent = newParent();
  ASSERT_TRUE(parent);
  ASSERT_TRUE(openIn(*host, *parent));
  host->closeEditor();
}

// The per-user store's scale, read from the XDG config folder as on Linux:
// the editor asks for it at its first refresh, the host's window follows and
// shows what the scripted port's editor draws at that scale.
TEST_P(EditorHostTest, OpensAtTheStoredScaleAndShowsTheFakePortsFrame) {
  const auto config = dir_.path() / "config";
  std::filesystem::create_directories(config / "Halvern Session");
  std::ofstream(config / "Halvern Session" / "ui.txt") << "scale=1.50\n";
  unsetenv("APPDATA");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  auto host = load(GetParam());
  ASSERT_TRUE(host);
  ASSERT_TRUE(openIn(*host, *parent_));
  ASSERT_TRUE(pump(*host, [&] { return parent_->geometry(editorWindow()).value_or(WindowGeometry{}).width == 840; }));
  EXPECT_EQ(host->takeResizeRequests(), (std::vector<EditorSize>{{840, 1140}}));
  EXPECT_EQ(parent_->geometry(editorWindow()), (WindowGeometry{0, 0, 840, 1140, true}));
  EXPECT_EQ(host->editorSize(), (EditorSize{840, 1140}));

  const gui::Image expected = fakePortFrame("1.50");
  ASSERT_EQ(expected.width, 840);
  // The window shows the new frame once the editor has drawn it at this size.
  long differing = -1;
  const bool shown = pump(*host, [&] {
    const auto shot = parent_->screenshot(editorWindow());
    if (!shot) return false;
    differing = compare_images(*shot, expected).num_pixels;
    return within_reference_budget(differing, long(840) * 1140);
  });
  EXPECT_TRUE(shown) << differing << " pixels differ from the fake port's frame";
  host->closeEditor();
}

// The plug-in's own layout takes scales 1 to 2 at the editor's aspect.
TEST_P(EditorHostTest, ObeysAHostResizeOnTheAspectAndAdjustsAnOffAspectOne) {
  auto host = load(GetParam());
  ASSERT_TRUE(host);
  ASSERT_TRUE(openIn(*host, *parent_));
  ASSERT_TRUE(host->editorCanResize());
  const struct { EditorSize asked, taken; } kCases[] = {{{840, 1140}, {840, 1140}}, {{840, 900}, {663, 900}}};
  for (const auto& c : kCases) expectHostResize(*host, c.asked, c.taken);
  host->closeEditor();
}

INSTANTIATE_TEST_SUITE_P(Bundles, EditorHostTest,
                         ::testing::Values(HV_CLAP_TEST_BUNDLE, HV_VST3_TEST_BUNDLE, HV_CLAP_BUNDLE, HV_VST3_BUNDLE),
                         [](const auto& info) {
                           const std::string p = info.param;
                           return std::string(p.find(".vst3") != std::string::npos ? "Vst3" : "Clap") +
                                  (isTestFlavour(p) ? "Test" : "Shipped");
                         });

// The test flavours, with the probe control on top of the editor.
class EditorProbeTest : public EditorHostTest {
 protected:
  void open() {
    host_ = load(GetParam());
    ASSERT_TRUE(host_);
    ASSERT_TRUE(openIn(*host_, *parent_));
    ASSERT_EQ(host_->testCall("probe"), "ok");
  }
  std::string call(const std::string& request) { return host_->testCall(request).value_or("(no answer)"); }
  // Collects the probe's lines while the host runs, until `line` is among them.
  bool pumpUntilLogged(const std::string& line) {
    return pump(*host_, [&] {
      std::istringstream in(call("probe-log"));
      for (std::string l; std::getline(in, l);) log_.push_back(l);
      return std::find(log_.begin(), log_.end(), line) != log_.end();
    });
  }
  bool entryOpen() { return call("editor").find("\"entry\":true") != std::string::npos; }

  std::unique_ptr<PluginHost> host_;
  Log log_;
};

TEST_P(EditorProbeTest, ShowsItsFrameUnchanged) {
  open();
  ASSERT_TRUE(pump(*host_, [] { return true; }));  // a frame with the probe drawn
  const auto path = dir_.path() / "frame.png";
  ASSERT_EQ(call("editor-frame " + path.string()), "ok");
  auto frame = gui::read_png(path);
  ASSERT_TRUE(frame);
  parent_->sync();
  const auto shot = parent_->screenshot(editorWindow());
  ASSERT_TRUE(shot);
  EXPECT_EQ(*shot, overBlack(*frame));
  // The probe's blue mark is there, so the frame is no blank one.
  const size_t at = (size_t(40) * 560 + 60) * 4;
  EXPECT_EQ(std::vector<uint8_t>(shot->rgba.begin() + at, shot->rgba.begin() + at + 3),
            (std::vector<uint8_t>{0x33, 0x66, 0xCC}));
}

TEST_P(EditorProbeTest, TakesClicksDragsAndTheWheelFromTheHostsLoop) {
  open();
  parent_->click(100, 100);
  parent_->drag(200, 300, 220, 310);
  parent_->wheel(300, 300, 1);
  parent_->wheel(300, 300, -1);
  ASSERT_TRUE(pumpUntilLogged("wheel -1")) << ::testing::PrintToString(log_);
  EXPECT_EQ(log_, (Log{"down 100,100", "up 100,100", "down 200,300", "drag 220,310", "up 220,310", "wheel 1",
                       "wheel -1"}));
  // Two quick presses in one place are a double click.
  log_.clear();
  parent_->click(50, 50);
  parent_->click(50, 50);
  ASSERT_TRUE(pumpUntilLogged("dbl 50,50")) << ::testing::PrintToString(log_);
}

TEST_P(EditorProbeTest, TakesKeysAndTextOnlyWhileAnEntryIsOpen) {
  open();
  parent_->type("zz");  // before an entry: the host's
  parent_->click(30, 720);
  ASSERT_TRUE(pump(*host_, [&] { return entryOpen(); }));
  parent_->sync();
  EXPECT_EQ(parent_->focus(), editorWindow());
  ASSERT_TRUE(parent_->type("Ab1"));
  parent_->key(kBackspace);
  ASSERT_TRUE(parent_->type("c!"));
  parent_->key(kReturn);
  ASSERT_TRUE(pumpUntilLogged("entry Abc!")) << ::testing::PrintToString(log_);
  parent_->sync();
  EXPECT_EQ(parent_->focus(), parent_->id());  // handed back
}

TEST_P(EditorProbeTest, ObeysHostResizesAndAdjustsOffAspectOnes) {
  open();
  ASSERT_TRUE(host_->editorCanResize());
  const struct { EditorSize asked, taken; } kCases[] = {
      {{840, 1140}, {840, 1140}},  // on the aspect: obeyed
      {{840, 900}, {663, 900}},    // too wide: the height rules
      {{2000, 2000}, {1120, 1520}},  // past scale 2
      {{100, 100}, {560, 760}},    // below scale 1
  };
  for (const auto& c : kCases) expectHostResize(*host_, c.asked, c.taken);
  // The editor's own request goes to the host, which grants it.
  EXPECT_EQ(call("probe-scale 1.5"), "ok");
  EXPECT_EQ(host_->takeResizeRequests(), (std::vector<EditorSize>{{840, 1140}}));
  EXPECT_EQ(host_->editorSize(), (EditorSize{840, 1140}));
  ASSERT_TRUE(pump(*host_, [&] { return parent_->geometry(editorWindow()).value_or(WindowGeometry{}).width == 840; }));
}

INSTANTIATE_TEST_SUITE_P(TestFlavours, EditorProbeTest, ::testing::Values(HV_CLAP_TEST_BUNDLE, HV_VST3_TEST_BUNDLE),
                         [](const auto& info) {
                           return std::string(std::string(info.param).find(".vst3") != std::string::npos ? "Vst3"
                                                                                                         : "Clap");
                         });

TEST_F(EditorHostFixture, TwoEditorsAtOnceThenAHundredRounds) {
  auto clap = load(HV_CLAP_TEST_BUNDLE);
  auto vst3 = load(HV_VST3_TEST_BUNDLE);
  ASSERT_TRUE(clap && vst3);
  auto second = newParent();
  ASSERT_TRUE(second);
  ASSERT_TRUE(openIn(*clap, *parent_));
  ASSERT_TRUE(openIn(*vst3, *second));
  EXPECT_NE(parent_->children(), second->children());
  for (int round = 0; round < 100; ++round) {
    PluginHost& host = round % 2 ? *clap : *vst3;
    HostWindow& parent = round % 2 ? *parent_ : *second;
    host.closeEditor();
    ASSERT_TRUE(openIn(host, parent)) << "round " << round;
  }
  clap->closeEditor();
  vst3->closeEditor();
  EXPECT_TRUE(gone(*parent_));
  EXPECT_TRUE(gone(*second));
}

// A host that offers its run loop only on the editor's frame: the idle
// calls move from the plug-in's own thread onto it when the editor opens.
TEST_F(EditorHostFixture, Vst3IdleMovesOntoTheFramesRunLoop) {
  auto host = load(HV_VST3_BUNDLE, HostOptions{.frameOnlyRunLoop = true});
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->timerPeriods().empty());
  ASSERT_TRUE(openIn(*host, *parent_));
  auto periods = host->timerPeriods();
  std::sort(periods.begin(), periods.end());
  EXPECT_EQ(periods, (std::vector<uint32_t>{16, 20}));
  host->closeEditor();
  EXPECT_EQ(host->timerPeriods(), (std::vector<uint32_t>{20}));
}

// A CLAP host that takes timers only after the plug-in's init: the idle
// calls move onto the host's timer on the first main-thread call after it.
TEST_F(EditorHostFixture, ClapIdleMovesOntoATimerTakenAfterInit) {
  auto host = load(HV_CLAP_BUNDLE, HostOptions{.timersAfterInit = true});
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->timerPeriods().empty());
  ASSERT_TRUE(host->editorOffered());
  ASSERT_TRUE(host->activate(48000, 64));
  EXPECT_EQ(host->timerPeriods(), (std::vector<uint32_t>{20}));
  ASSERT_TRUE(openIn(*host, *parent_));
  host->closeEditor();
  EXPECT_EQ(host->timerPeriods(), (std::vector<uint32_t>{20}));
}

// The "Buffer" value the idle calls last handed a test flavour's engine.
int engineBufferMs(PluginHost& host) {
  const auto reply = host.testCall("settings");
  return reply ? nlohmann::json::parse(*reply).value("bufferMs", -1) : -1;
}

// A "Buffer" change from the host reaches the engine with one round of the
// host's timers, the idle call.
void expectIdleCarries(PluginHost& host, int bufferMs) {
  SCOPED_TRACE(::testing::Message() << "buffer " << bufferMs);
  float z[64] = {};
  float* io[2] = {z, z};
  host.setParam(4, bufferMs);
  ASSERT_TRUE(host.process(io, io, 64, {}));
  ASSERT_NE(engineBufferMs(host), bufferMs);
  host.runTimers();
  EXPECT_EQ(engineBufferMs(host), bufferMs);
}

// A host whose one clock for all timers stops when its editor closes and
// starts on the next registration: the idle calls go on after each close.
TEST_F(EditorHostFixture, ClapIdleOutlivesAHostClockThatStopsWithTheEditor) {
  auto host = load(HV_CLAP_TEST_BUNDLE, HostOptions{.timersStopWithEditor = true});
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->activate(44100, 64));
  expectIdleCarries(*host, 800);
  for (const auto& [open, closed] : {std::pair{300, 600}, std::pair{200, 1000}}) {
    ASSERT_TRUE(openIn(*host, *parent_));
    expectIdleCarries(*host, open);
    host->closeEditor();
    EXPECT_EQ(host->timerPeriods(), (std::vector<uint32_t>{20}));
    expectIdleCarries(*host, closed);
  }
}

// A host that answers no extension while the plug-in is in its init, as one
// asking a first instance whether there is an editor does: the editor is
// offered all the same, and opening it takes the host's timer then.
TEST_F(EditorHostFixture, ClapEditorOfferedToAHostWithNoExtensionsInInit) {
  auto host = load(HV_CLAP_TEST_BUNDLE, HostOptions{.extensionsAfterInit = true});
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->timerPeriods().empty());
  ASSERT_TRUE(host->editorOffered());
  ASSERT_TRUE(openIn(*host, *parent_));
  auto periods = host->timerPeriods();
  std::sort(periods.begin(), periods.end());
  EXPECT_EQ(periods, (std::vector<uint32_t>{16, 20}));
  ASSERT_TRUE(host->activate(48000, 64));
  expectIdleCarries(*host, 200);
  host->closeEditor();
  EXPECT_EQ(host->timerPeriods(), (std::vector<uint32_t>{20}));
  expectIdleCarries(*host, 800);
}

// Signing in and joining through the screens of a test flavour, as a user
// would under a music host: XTest clicks on the editor's window, the
// service and relay of hv-dev-service on loopback, the real clock. At each
// step the window shows the frame the editor drew for that state.
class EditorCourseTest : public EditorHostTest {
 protected:
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    if (host_) host_->closeEditor();
    host_.reset();
    if (service_ > 0) {
      ::kill(service_, SIGTERM);
      ::close(serviceIn_);
      wait_child(service_, serviceOut_);
    }
  }
  void SetUp() override {
    EditorHostTest::SetUp();
    // The editor opens addresses with the xdg-open first on PATH: ours
    // writes them down, one a line, and opens no browser.
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    path_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + path_).c_str(), 1);
  }
  std::string opened() { return read_file(opened_, 4096).value_or(""); }

  // Starts hv-dev-service with its state in a folder of the test's; the seam
  // for it. `pluginRelay`: its relay speaks the plug-in protocol (hosting on
  // request) and prints the control messages it takes. `pendingPolls`: the
  // polls of a pairing it answers "pending" before it approves.
  std::string startService(bool pluginRelay = false, int pendingPolls = 2) {
    const auto state = dir_.path() / "dev-service";
    std::vector<std::string> argv = {HV_DEV_SERVICE, "--state", state.string(), "--pending-polls",
                                     std::to_string(pendingPolls)};
    if (pluginRelay) argv.push_back("--plugin");
    service_ = start_child(argv, {}, &serviceIn_, &serviceOut_);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(state / "service.json")) {
      if (std::chrono::steady_clock::now() > deadline) return "";
      ::poll(nullptr, 0, 10);
    }
    const auto text = read_file(state / "service.json", 4096);
    if (!text) return "";
    const auto info = nlohmann::json::parse(*text, nullptr, false);
    if (!info.is_object()) return "";
    const std::string domain = info.value("domain", "");
    return "service=" + domain + "\nloopback=" + domain + ":" + std::to_string(info.value("service_port", 0)) +
           "\nloopback=relay1." + domain + ":" + std::to_string(info.value("relay_port", 0)) + "\nca=" +
           (state / "ca.pem").string() + "\ntokens=memory\n";
  }
  // Whether hv-dev-service has printed `text` by now.
  bool serviceSaid(std::string_view text) {
    pollfd fd{serviceOut_, POLLIN, 0};
    char buf[4096];
    while (::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN)) {
      const ssize_t n = ::read(serviceOut_, buf, sizeof buf);
      if (n <= 0) break;
      serviceLog_.append(buf, static_cast<size_t>(n));
    }
    return serviceLog_.find(text) != std::string::npos;
  }
  std::string call(const std::string& request) { return host_->testCall(request).value_or("(no answer)"); }
  nlohmann::json json(const std::string& request) { return nlohmann::json::parse(call(request), nullptr, false); }
  // Whether the editor's last frame drew the control `id`.
  bool drawn(const std::string& id) { return json("editor-hit " + id).is_object(); }
  // Clicks where the editor's last frame drew the control `id`.
  void clickOn(const std::string& id) {
    const auto at = json("editor-hit " + id);
    ASSERT_TRUE(at.is_object()) << id << " is not drawn";
    parent_->click(at.value("x", 0), at.value("y", 0));
  }
  int field(const std::string& request, const char* name) {
    const auto j = nlohmann::json::parse(call(request), nullptr, false);
    return j.is_object() ? j.value(name, -1) : -1;
  }
  // Runs the host until `done` holds and the window shows the editor's own
  // last frame, which a state that moves on (a countdown) draws anew.
  bool shows(const std::function<bool()>& done) {
    const auto path = dir_.path() / "frame.png";
    return pump(*host_, [&] {
      if (!done() || call("editor-frame " + path.string()) != "ok") return false;
      auto frame = gui::read_png(path);
      parent_->sync();
      const auto shot = parent_->screenshot(editorWindow());
      return frame && shot && within_reference_budget(compare_images(*shot, overBlack(*frame)).num_pixels,
                                                      long(560) * 760);
    });
  }

  std::unique_ptr<PluginHost> host_;
  std::string serviceLog_;
  std::filesystem::path opened_ = dir_.path() / "opened.txt";
  std::string path_;
  pid_t service_ = -1;
  int serviceIn_ = -1;
  int serviceOut_ = -1;
};

TEST_P(EditorCourseTest, SignInWithTheCodeThenJoinAndConnect) {
  const std::string seam = startService();
  ASSERT_FALSE(seam.empty()) << "hv-dev-service did not start";
  std::string error;
  host_ = openPlugin(GetParam(), error, seam);
  ASSERT_TRUE(host_) << error;
  // The flavour's memory token store lasts as long as the process: a course begins with it empty.
  ASSERT_EQ(call("sign-out"), "ok");
  ASSERT_TRUE(openIn(*host_, *parent_));
  // The welcome screen.
  ASSERT_TRUE(shows([&] { return field("account", "state") == 0 && drawn("connect"); }));
  clickOn("connect");  // "Sign in with Halvern"
  ASSERT_TRUE(shows([&] { return field("account", "state") == 2 && drawn("copy-code"); }));  // the code
  const auto account = nlohmann::json::parse(call("account"), nullptr, false);
  EXPECT_EQ(account.value("userCode", ""), "ABCD-1234");
  // The approval page opened once, in the browser.
  ASSERT_TRUE(pump(*host_, [&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), "https://hv.test/pair\n");
  clickOn("copy-code");
  // The service approves at its third poll, a second apart.
  const auto signedIn = [&] {
    const auto a = nlohmann::json::parse(call("account"), nullptr, false);
    return a.is_object() && a.value("state", -1) == 3 && a.value("sessionsLoaded", false);
  };
  ASSERT_TRUE(pump(*host_, [&] { return signedIn(); }) || pump(*host_, [&] { return signedIn(); }));
  const auto sessions = json("account")["sessions"];
  ASSERT_FALSE(sessions.empty());
  const std::string join = "join-" + sessions[0].value("sid", "");
  ASSERT_TRUE(shows([&] { return signedIn() && drawn(join); }));  // the session list
  clickOn(join);                                                    // "Join" on the first row
  ASSERT_TRUE(pump(*host_, [&] { return field("engine", "state") == 2; }) ||
              pump(*host_, [&] { return field("engine", "state") == 2; }))
      << call("engine") << call("account");
  EXPECT_TRUE(shows([&] { return field("engine", "state") == 2; }));  // connected
  EXPECT_EQ(opened(), "https://hv.test/pair\n");
}

// Hosting by the stage's button and stopping again, against a relay that
// hosts on request: each request reaches it, the stage and the notice show.
TEST_P(EditorCourseTest, IHostThenStopHosting) {
  // The sign-in has its own course; here the service approves the first poll.
  const std::string seam = startService(true, 0);
  ASSERT_FALSE(seam.empty()) << "hv-dev-service did not start";
  std::string error;
  host_ = openPlugin(GetParam(), error, seam);
  ASSERT_TRUE(host_) << error;
  ASSERT_EQ(call("sign-out"), "ok");
  // In Receive the plug-in claims no free host role by itself; the host's
  // change reaches it with the next block.
  ASSERT_TRUE(host_->activate(48000, 256));
  host_->setParam(0, 1);
  std::vector<float> inL(256), inR(256), outL(256), outR(256);
  float* in[2] = {inL.data(), inR.data()};
  float* out[2] = {outL.data(), outR.data()};
  ASSERT_TRUE(host_->process(in, out, 256, {}));
  ASSERT_EQ(host_->paramValue(0), 1);
  // Signed in by the code and joined to the service's listed session.
  ASSERT_EQ(call("pair"), "ok");
  const auto signedIn = [&] {
    const auto a = json("account");
    return a.is_object() && a.value("state", -1) == 3 && a.value("sessionsLoaded", false);
  };
  ASSERT_TRUE(pump(*host_, signedIn) || pump(*host_, signedIn));
  const auto sessions = json("account")["sessions"];
  ASSERT_FALSE(sessions.empty());
  ASSERT_EQ(call("join " + sessions[0].value("sid", "")), "ok");
  ASSERT_TRUE(openIn(*host_, *parent_));
  const auto hosting = [&](bool on) {
    const auto e = json("engine");
    return e.is_object() && e.value("state", -1) == 2 && e.value("hosting", !on) == on;
  };
  // "Nobody is hosting yet"
  ASSERT_TRUE(shows([&] { return hosting(false) && drawn("i-host"); })) << call("engine");
  EXPECT_FALSE(serviceSaid(R"("t":"host_request")"));

  clickOn("i-host");
  ASSERT_TRUE(pump(*host_, [&] { return serviceSaid(R"("t":"host_request")"); })) << serviceLog_;
  // "On air"
  ASSERT_TRUE(shows([&] { return hosting(true) && drawn("stop-host"); })) << call("engine");
  EXPECT_EQ(host_->paramValue(0), 0) << "I host switches to Send";

  clickOn("stop-host");
  ASSERT_TRUE(pump(*host_, [&] { return serviceSaid(R"("t":"host_release")"); })) << serviceLog_;
  ASSERT_TRUE(shows([&] {
    return hosting(false) && drawn("i-host") && json("editor").value("notice", "") == "You stopped hosting.";
  })) << call("engine") << call("editor");
}

INSTANTIATE_TEST_SUITE_P(TestBundles, EditorCourseTest, ::testing::Values(HV_CLAP_TEST_BUNDLE, HV_VST3_TEST_BUNDLE),
                         [](const auto& info) {
                           return std::string(info.param).find(".vst3") != std::string::npos ? "Vst3" : "Clap";
                         });

// Without a main-thread timer the idle calls run on the plug-in's own
// thread, which must not touch an editor: none opens. A CLAP editor is
// offered all the same (a host may ask whether there is one through a host
// without extensions), and only making it is refused.
TEST(EditorOfferTest, OpensOnlyForAHostWithAMainThreadTimer) {
  TempDir dir;
  setenv("APPDATA", dir.path().c_str(), 1);
  setenv("HOME", dir.path().c_str(), 1);
  for (const char* path : {HV_CLAP_BUNDLE, HV_VST3_BUNDLE}) {
    SCOPED_TRACE(path);
    std::string error;
    auto plain = openPlugin(path, error, "", HostOptions{.timers = false});
    ASSERT_TRUE(plain) << error;
    // A VST3 view is made before the host shows its frame, which may bring
    // the run loop; without one it does not attach.
    if (std::string(path).ends_with(".clap")) {
      EXPECT_TRUE(plain->editorOffered());
    }
    EXPECT_FALSE(plain->openEditor(1, error));
    auto noWatch = openPlugin(path, error, "", HostOptions{.descriptors = false});
    ASSERT_TRUE(noWatch) << error;
    EXPECT_TRUE(noWatch->editorOffered());  // frames still pump the connection
  }
}

}  // namespace
}  // namespace hv::testing
