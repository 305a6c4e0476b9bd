#include "desktop/shell/permission_state.h"

#include <nlohmann/json.hpp>

#include <fstream>

#include "base/env.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/random.h"

namespace hv::shell {
namespace {

constexpr size_t kMaxPermStateLen = 64 * 1024;

// Drawn once per run; it only tells runs apart.
uint64_t run_id() {
  static const uint64_t id = SystemRandom::instance().next_u64();
  return id;
}

void perm_state_write(const nlohmann::json& state) {
  std::error_code ec;
  std::filesystem::create_directories(perm_state_path().parent_path(), ec);
  std::ofstream out(perm_state_path(), std::ios::binary | std::ios::trunc);
  out << json_compact(state);
}

}  // namespace

std::filesystem::path perm_state_path() { return app_data_dir() / "perm-state.json"; }

nlohmann::json perm_state_read() {
  auto text = read_file(perm_state_path(), kMaxPermStateLen);
  if (!text) return nlohmann::json::object();
  auto doc = json_parse(*text);
  if (!doc || !doc->is_object()) return nlohmann::json::object();
  return std::move(*doc);
}

void perm_state_mark_asked(std::string_view kind) {
  nlohmann::json state = perm_state_read();
  nlohmann::json asked = state.contains("asked") && state["asked"].is_object() ? state["asked"] : nlohmann::json::object();
  asked[std::string(kind)] = std::to_string(run_id());
  state["asked"] = std::move(asked);
  perm_state_write(state);
}

void cmd_permission_intro_done() {
  nlohmann::json state = perm_state_read();
  state["intro"] = true;
  perm_state_write(state);
}

void cmd_open_permission_settings(std::string_view kind) {
  if (kind == "screen" || kind == "control") perm_state_mark_asked(kind);
  if (kind == "accessibility") perm_state_mark_asked("control");
  // "camera" and "microphone": this system has no privacy settings page to open.
}

}  // namespace hv::shell
