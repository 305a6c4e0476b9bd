/*
 * Starts the translation engine in a sandbox with the program and its pack folder bound into it.
 * The policy of locate_translate_engine is applied twice, to the paths as given and again to what
 * they resolve to, and the launch request is built from the second result. A failure before the
 * launch returns a text whose prefix names the stage.
 */
#include "desktop/translate/engine_launch.h"

#include "base/log.h"
#include "desktop/translate/rules/engine_spawn_spec.h"

namespace hv::translate {

Result<platform::SandboxedProcess, std::string> launch_engine_sandboxed(
    const std::filesystem::path& program, const std::filesystem::path& pack, std::string_view pack_id,
    uint32_t threads, const std::vector<std::filesystem::path>& protected_dirs, const std::filesystem::path& bwrap) {
  // The paths as given first: resolving would hide a ".." or a relative path.
  if (auto given = locate_translate_engine(program, pack, pack_id, threads, std::nullopt, protected_dirs); !given) {
    return "policy: " + spawn_spec_error_text(given.error());
  }
  auto exe = platform::sandbox_open_path(program, false);
  if (!exe) return "engine program: " + exe.error();
  auto pack_dir = platform::sandbox_open_path(pack, true);
  if (!pack_dir) return "pack folder permission: " + pack_dir.error();
  // A link may lead somewhere the first check did not see, so the resolved paths must pass the
  // same policy.
  auto spec = locate_translate_engine(exe->resolved, pack_dir->resolved, pack_id, threads, std::nullopt, protected_dirs);
  if (!spec) return "policy: " + spawn_spec_error_text(spec.error());
  if (!spec->capabilities.empty()) return std::string("policy: capabilities are not allowed");

  platform::SandboxRequest request;
  request.bwrap = bwrap;
  request.argv = engine_command_line(*spec);
  request.env = spec->env;
  request.chdir = pack_dir->resolved;
  request.nice = spec->below_normal_priority ? 10 : 0;
  // Binds hold plain descriptor numbers; `exe` and `pack_dir` own them and must stay alive until
  // sandbox_launch returns.
  request.binds = {{pack_dir->fd.get(), pack_dir->resolved}, {exe->fd.get(), exe->resolved}};
  // Further file grants (the inference runtime beside the program) are
  // bound where the engine looks for them; one that cannot be opened is left out.
  std::vector<platform::OpenedPath> files;
  for (const ReadGrant& grant : spec->read_grants) {
    // Folder grants are not bound here, and the program already is.
    if (grant.tree || grant.path == spec->program) continue;
    auto file = platform::sandbox_open_path(grant.path, false);
    if (!file) {
      log_info(kSandboxLogTarget, "translate sandbox: engine file permission left as it is ({})", file.error());
      continue;
    }
    request.binds.push_back({file->fd.get(), grant.path});
    // Keeps the descriptor open beyond this loop pass, as the bind above only borrows its number.
    files.push_back(std::move(*file));
  }
  auto started = platform::sandbox_launch(request);
  if (started) {
    log_info(kSandboxLogTarget,
             "translate engine started in its sandbox (no capabilities, namespaces of its own, no new processes, "
             "ended with the app)");
  }
  return started;
}

}  // namespace hv::translate
