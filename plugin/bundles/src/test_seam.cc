// The test flavours' environment (layer_env.h). Their one extra export,
// "hv_plugin_test_setup", takes lines of "key=value" before the host makes an
// instance:
//   service=HOST          the service host name
//   loopback=HOST:PORT    dial HOST on 127.0.0.1:PORT (repeatable)
//   ca=PATH               trust only the PEM certificates in PATH
//   tokens=memory|keyring where the device token lives (keyring: the system's)
// Every instance made afterwards uses them. Returns false on a line it does
// not read.
//
// Each instance also answers the private test-operations extension
// (platform/plugin_abi/test_ops_abi.h) with what the editor would do:
//   pair | cancel-pair | sign-in | sign-out | sessions  account requests
//   join SID | join-link LINK | paste LINK | leave | stop | beep
//   account | engine | notice                 snapshots as compact JSON
//   editor                  the open editor: {"open","width","height","entry",
//                           "screen","notice"} (the notice last shown)
//   editor-frame PATH       writes the editor's last frame as a PNG
//   editor-hit ID           where the last frame drew the control ID, the
//                           middle in window pixels: {"x","y"}, or "none"
//   probe | probe-log       puts a control logging its input on top of the
//                           editor (a few opaque marks at its top left; a
//                           press at y >= 700 opens a text entry); what it
//                           logged since, one line each
//   probe-scale S           the editor asks its host for scale S: "ok" or "refused"
// A request answers "ok", an error text for a refused link, or the JSON.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <algorithm>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/json.h"
#include "base/mutex.h"
#include "platform/plugin_gui/editor.h"
#include "platform/plugin_gui/embedded_fonts.h"
#include "platform/credentials/memory/memory_credential_store.h"
#include "plugin/bundles/layer_env.h"
#include "plugin/ui/root_view.h"

namespace {

struct Seam {
  hv::Mutex mu;
  bool set = false;
  hv::plugin::ServiceNet net;
  bool memory_tokens = false;
  hv::platform::MemoryCredentialStore memory;
};

Seam& seam() {
  static Seam* s = new Seam();  // lives as long as the process: instances may outlive a static's teardown
  return *s;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool hv_plugin_test_setup(const char* config) {
  return hv::plugin::guarded(false, [&] {
    hv::plugin::ServiceNet net;
    bool memory_tokens = false;
    std::istringstream lines(config ? config : "");
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      const auto eq = line.find('=');
      if (eq == std::string::npos) return false;
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "service") {
        net.serviceHost = value;
      } else if (key == "loopback") {
        const auto colon = value.rfind(':');
        if (colon == std::string::npos) return false;
        const int port = std::stoi(value.substr(colon + 1));
        if (port < 1 || port > 65535) return false;
        net.loopbackPorts[value.substr(0, colon)] = static_cast<uint16_t>(port);
      } else if (key == "ca") {
        auto pem = hv::read_file(value, 1 << 20);
        if (!pem) return false;
        net.trustedCaPem = *pem;
      } else if (key == "tokens") {
        if (value != "memory" && value != "keyring") return false;
        memory_tokens = value == "memory";
      } else {
        return false;
      }
    }
    Seam& s = seam();
    hv::MutexLock lock(s.mu);
    s.net = std::move(net);
    s.memory_tokens = memory_tokens;
    s.set = true;
    return true;
  });
}

hv::plugin::InstanceInfo hv::plugin::layerInstanceInfo() {
  InstanceInfo info;
  Seam& s = seam();
  hv::MutexLock lock(s.mu);
  if (!s.set) return info;
  info.engine.net = s.net;
  info.account.net = s.net;
  if (s.memory_tokens) info.account.keyring = &s.memory;
  return info;
}

namespace {

using ProbeLog = std::vector<std::string>;

// What a host's input script reaches in the editor, for the host tests.
class ProbeControl final : public hv::gui::Control {
 public:
  ProbeControl(const hv::gui::Rect& rect, std::shared_ptr<ProbeLog> log) : Control(rect), log_(std::move(log)) {}
  void Draw(hv::gui::Canvas& c) override {
    c.fill_rounded_rect({10, 10, 130, 70}, 8, {0x33, 0x66, 0xCC});
    c.fill_circle(170, 40, 25, {0xE0, 0x40, 0x30});
    c.line(10, 90, 200, 120, {0xF0, 0xF0, 0x20}, 3);
  }
  void OnMouseDown(float x, float y) override {
    add("down", x, y);
    if (y >= 700) GetUI()->create_text_entry(*this, {20, 700, 300, 740}, {.font = "probe"}, "", 16);
  }
  void OnMouseUp(float x, float y) override { add("up", x, y); }
  void OnMouseDrag(float x, float y, float, float) override { add("drag", x, y); }
  void OnMouseDblClick(float x, float y) override { add("dbl", x, y); }
  void OnMouseWheel(float, float, float d) override { log_->push_back("wheel " + std::to_string(static_cast<int>(d))); }
  void OnTextEntryCompletion(std::string_view text) override { log_->push_back("entry " + std::string(text)); }

 private:
  void add(const char* what, float x, float y) {
    log_->push_back(std::string(what) + " " + std::to_string(static_cast<int>(x)) + "," +
                    std::to_string(static_cast<int>(y)));
  }
  std::shared_ptr<ProbeLog> log_;
};

// The probes' logs by instance; [main], as the editors are.
std::map<const hv::plugin::HalvernSession*, std::shared_ptr<ProbeLog>>& probe_logs() {
  static auto* logs = new std::map<const hv::plugin::HalvernSession*, std::shared_ptr<ProbeLog>>();
  return *logs;
}

std::string editorAnswer(hv::plugin::HalvernSession& s, const std::string& op, const std::string& arg) {
  hv::gui::Editor* editor = s.graphics();
  if (op == "editor") {
    if (!editor) return hv::json_compact(nlohmann::json{{"open", false}});
    const hv::plugin::hui::HRoot* root = s.editor() ? s.editor()->root : nullptr;
    return hv::json_compact(nlohmann::json{{"entry", editor->text_entry_open()},
                                           {"height", editor->pixel_size().height},
                                           {"notice", root ? root->notice : ""},
                                           {"open", true},
                                           {"screen", root ? root->screen : -1},
                                           {"width", editor->pixel_size().width}});
  }
  if (op == "probe-log") {
    auto it = probe_logs().find(&s);
    if (it == probe_logs().end()) return "";
    std::string out;
    for (const auto& line : *it->second) out += line + "\n";
    it->second->clear();
    return out;
  }
  if (!editor) return "no editor";
  if (op == "editor-frame") {
    return hv::gui::write_png(editor->surface().image(), arg) ? "ok" : "cannot write " + arg;
  }
  if (op == "editor-hit") {
    const hv::plugin::hui::HRoot* root = s.editor() ? s.editor()->root : nullptr;
    if (!root) return "none";
    for (const hv::plugin::hui::HitRegion& r : root->hits) {
      if (r.id != hv::plugin::hui::hitId(arg)) continue;
      const float off = r.inPage ? root->scrollOffset[static_cast<size_t>(root->screen) & 3] : 0;
      const float scale = editor->scale();
      return hv::json_compact(nlohmann::json{{"x", static_cast<int>(r.rect.mid_x() * scale)},
                                             {"y", static_cast<int>((r.rect.mid_y() - off) * scale)}});
    }
    return "none";
  }
  if (op == "probe-scale") {
    char* end = nullptr;
    const float scale = std::strtof(arg.c_str(), &end);
    if (end == arg.c_str()) return "bad scale";
    return editor->resize_to_scale(scale) ? "ok" : "refused";
  }
  // probe
  if (!editor->fonts().has("probe")) (void)editor->load_font("probe", hv::gui::font_sans());
  auto log = std::make_shared<ProbeLog>();
  probe_logs()[&s] = log;
  editor->attach_control(std::make_unique<ProbeControl>(
      hv::gui::Rect{0, 0, static_cast<float>(editor->width()), static_cast<float>(editor->height())}, log));
  return "ok";
}

std::string accountJson(const hv::plugin::AccountState& a) {
  nlohmann::json sessions = nlohmann::json::array();
  for (const auto& e : a.sessions) sessions.push_back({{"sid", e.sid}, {"title", e.title}});
  return hv::json_compact(nlohmann::json{{"appSid", a.appSid},
                           {"selectedSid", a.selectedSid},
                           {"sessions", sessions},
                           {"sessionsLoaded", a.sessionsLoaded},
                           {"state", static_cast<int>(a.state)},
                           {"status", a.status},
                           {"tokenStore", a.tokenStoreName},
                           {"userCode", a.userCode},
                           {"userName", a.userName},
                           {"viaApp", a.viaApp}});
}

std::string engineJson(hv::plugin::HalvernSession& s) {
  const hv::plugin::EngineStatus e = s.engineStatus();
  return hv::json_compact(nlohmann::json{{"catchUps", e.catchUps},
                           {"codec", e.codecLabel},
                           {"concealed", e.concealed},
                           {"hosting", e.hosting},
                           {"mode", e.mode},
                           {"queued", s.engine().queuedFrames()},
                           {"rebuffers", e.rebuffers},
                           {"role", e.client.role},
                           {"sendRing", s.engine().sendRingFill()},
                           {"state", e.client.state},
                           {"status", e.client.status},
                           {"streaming", e.streaming}});
}

std::optional<std::string> answer(hv::plugin::HalvernSession& s, const std::string& request) {
  const auto space = request.find(' ');
  const std::string op = request.substr(0, space);
  const std::string arg = space == std::string::npos ? "" : request.substr(space + 1);
  hv::plugin::AccountManager& account = s.account();
  if (op == "pair") {
    account.startPairing();
  } else if (op == "cancel-pair") {
    account.cancelPairing();
  } else if (op == "sign-in") {
    account.checkSignIn();
  } else if (op == "sign-out") {
    account.signOut();
  } else if (op == "sessions") {
    account.refreshSessions();
  } else if (op == "join") {
    s.joinSession(arg, true);
  } else if (op == "join-link" || op == "paste") {
    std::string error;
    if (!(op == "paste" ? s.pasteLink(arg, error) : s.joinLink(arg, error))) return error;
  } else if (op == "leave") {
    s.leaveSession();
  } else if (op == "stop") {
    s.stopStream();
  } else if (op == "beep") {
    s.playTestBeep();
  } else if (op == "account") {
    return accountJson(s.accountState());
  } else if (op == "engine") {
    return engineJson(s);
  } else if (op == "settings") {
    // What the idle calls last handed the engine.
    const hv::plugin::EngineConfig c = s.engine().settings();
    return hv::json_compact(nlohmann::json{{"bufferMs", c.bufferMs}, {"receive", c.receive}});
  } else if (op == "notice") {
    return s.takeNotice();
  } else if (op == "editor" || op == "editor-frame" || op == "editor-hit" || op == "probe" || op == "probe-log" || op == "probe-scale") {
    return editorAnswer(s, op, arg);
  } else {
    return std::nullopt;
  }
  return std::string("ok");
}

}  // namespace

bool hv::plugin::hasTestOps() { return true; }

int32_t hv::plugin::testCall(HalvernSession& session, const char* request, char* reply, uint32_t cap) noexcept {
  if (!request) return -1;
  return guarded(int32_t{-1}, [&] {
    const std::optional<std::string> text = answer(session, request);
    if (!text) return int32_t{-1};
    if (reply && cap > 0) {
      const size_t n = std::min<size_t>(text->size(), cap - 1);
      std::memcpy(reply, text->data(), n);
      reply[n] = 0;
    }
    return static_cast<int32_t>(text->size());
  });
}
