// One call through the shell's steps and the dispatcher: whatever the
// window, name, payload kind and payload, nothing crashes and the page gets
// exactly one answer. Input: byte 0 picks the window (and another origin),
// byte 1 a raw payload; the name runs to the first line feed, the payload
// is the rest. Every command's entry reads a mix of argument kinds and
// records, as the frames do.
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/bridge/core/dispatcher.h"
#include "desktop/bridge/core/record_readers.h"
#include "desktop/bridge/core/sync_args.h"
#include "platform/webview/headless_shell.h"

namespace {

using namespace hv;
using namespace hv::bridge;

void reading_entry(Request request) {
  SyncArgs args(request);
  (void)args.take<uint32_t>("peer");
  (void)args.take<std::optional<std::string>>("tag");
  (void)args.take<std::optional<int64_t>>("uid");
  (void)args.take<std::optional<float>>("volume");
  (void)args.take_with("events", ui_input_list_read, true);
  (void)args.take_with("patch", tr_patch_read, true);
  (void)args.take_with("spec", sound_spec_read, true);
  (void)request.header_text("x-w");
  if (args.fail_if_faulted(request)) return;
  request.answer(BodyResult::none());
}

struct World {
  std::shared_ptr<platform::HeadlessShell> shell = std::make_shared<platform::HeadlessShell>();
  std::shared_ptr<platform::ShellApp> app;
  Dispatcher dispatcher;
  World() {
    app = *shell->build({}, {});
    for (const CommandInfo& c : command_table()) {
      // A few stay without entry, so that "not found" is reached too.
      if (c.name.size() % 5 != 0) dispatcher.set_entry(c.name, reading_entry);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 2) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t nl = rest.find('\n');
  platform::CommandCall call;
  call.window = data[0] % 6 < 5 ? std::string(kWindowLabels[data[0] % 6]) : "elsewhere";
  call.own_page = (data[0] & 0x80) == 0;
  call.command = std::string(rest.substr(0, nl));
  const std::string_view payload = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (data[1] & 1) {
    call.raw = std::vector<uint8_t>(payload.begin(), payload.end());
    call.headers["x-w"] = std::string(payload.substr(0, 8));
  } else {
    call.args_json = std::string(payload);
  }
  int answers = 0;
  world.dispatcher.shell_invoke(*world.app, std::move(call), [&](platform::CommandReply) { ++answers; });
  if (answers != 1) std::abort();
  return 0;
}
