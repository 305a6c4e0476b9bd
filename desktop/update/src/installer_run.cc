/*
 * Checks a downloaded installer on both sides of an administrator prompt, then starts it.
 * update_run_installer verifies the bytes, writes them and the signature to a fresh folder in the
 * user's cache and runs the installed program through run_elevated. In that process run_setup_mode
 * calls setup_mode_steps, which repeats the checks on the files, writes the verified bytes below
 * protected_root and starts that copy. Both sides take folders, owner and key from the
 * InstallLayout and rely on managed_install_dir. Errors travel as text within a process, but only
 * an exit code crosses between the two.
 */
#include "desktop/update/installer_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/encoding.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/random.h"
#include "base/utf8.h"
#include "desktop/update/src/file_tree.h"
#include "desktop/update/src/owned_files.h"
#include "desktop/update/update_list.h"
#include "platform/install/process_run.h"

namespace hv::update {
namespace {

namespace fs = std::filesystem;

// 1048576 bytes, the cap for both places that read "setup.json".
constexpr size_t kMaxSetupJsonLen = 1 << 20;


// The elevated side's staging root: made 0700 when missing; refused when a
// link, not the owner's, or writable by others, since whatever lies in it is
// started as root.
Status<std::string> ensure_protected_root(const InstallLayout& layout) {
  const fs::path& root = layout.protected_root;
  struct stat st;
  if (lstat(root.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno_text(errno);
    std::error_code ec;
    fs::create_directories(root.parent_path(), ec);
    if (ec) return ec.message();
    // EEXIST is accepted because another process may have made the folder since the lstat; the
    // ownership check below judges it either way.
    if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return errno_text(errno);
  }
  if (!owned_and_closed(root, layout.owner)) return "unsafe staging folder " + root.string();
  return {};
}

// Removes the staging folders earlier runs left; a file with the prefix and
// any link stay.
void clear_old_staging(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kStagingPrefix)) continue;
    std::error_code status_ec;
    // symlink_status doesn't follow links, so a link to a folder is not a folder here. If the
    // status can't be read, the entry is skipped too.
    if (!fs::is_directory(it->symlink_status(status_ec))) continue;
    (void)remove_path(it->path());
  }
}

Status<std::string> setup_mode_steps(const InstallLayout& layout, const std::string& installer_path,
                                     const std::string& signature_path, const std::string& asking_version) {
  // Everything up to the signature check only reads; the disk is first changed at
  // ensure_protected_root. The returned folder is also the one whose "setup.json" gives the
  // installed version.
  auto install_dir = managed_install_dir(layout);
  if (!install_dir) return install_dir.error();

  // Only the last component is kept, since it becomes the file name of the staged copy; a path
  // ending in a slash gives an empty name and is refused.
  const std::string name = fs::path(installer_path).filename().string();
  if (name.empty() || !utf8_valid(name)) return std::string("name");
  const auto installer_version = installer_name_version(name);
  if (!installer_version || !name.ends_with(".exe")) return std::string("not an installer");

  std::optional<Version> installed;
  // An unreadable file, bad JSON or a missing version doesn't end the run here: installed stays
  // empty and goes to the floor check like that.
  if (auto setup = read_file(*install_dir / kSetupJsonName, kMaxSetupJsonLen)) {
    if (auto value = json_read(*setup)) installed = setup_json_version(*value);
  }
  if (auto floor = installer_floor_check(*installer_version, installed, version_parse(asking_version)); !floor)
    return floor.error();

  auto installer_file = ReadFile::open(installer_path);
  if (!installer_file) return installer_file.error();
  // The size is checked before reading, so a huge file is never loaded; exactly 536870912 bytes
  // (512 MiB) still passes.
  if (installer_file->size() > kMaxInstallerLen) return std::string("too large");
  auto signature_file = ReadFile::open(signature_path);
  if (!signature_file || signature_file->size() > kMaxInstallerSignatureLen) return std::string("too large");

  auto installer = installer_file->read_all(kMaxInstallerLen);
  if (!installer) return installer.error();
  auto signature = signature_file->read_all(kMaxInstallerSignatureLen);
  if (!signature) return signature.error();
  if (!utf8_valid(*signature)) return std::string("stream did not contain valid UTF-8");
  // A view into the string in installer, which must stay alive and unchanged until the copy is
  // written: these same bytes are verified and then staged.
  const ByteSpan installer_bytes(reinterpret_cast<const uint8_t*>(installer->data()), installer->size());
  if (auto v = update_installer_verify(installer_bytes, *signature, layout.installer_key); !v) return v.error();

  if (auto root = ensure_protected_root(layout); !root) return root.error();
  // Has to run before the new folder is made, because that folder carries the same prefix and
  // would be removed as well.
  clear_old_staging(layout.protected_root);
  const fs::path staging = layout.protected_root / staging_folder_name();
  if (auto made = create_protected_dir(staging); !made) return made.error();
  // The bytes checked above, never the file named on the command line.
  const fs::path copy = staging / name;
  if (auto written = write_new_file(copy, installer_bytes, 0700); !written) return written.error();
  // Doesn't wait for the installer, so success means started, not finished. The staging folder has
  // to stay while it runs; a later run clears it.
  if (auto started = platform::spawn_detached({copy.string(), "/S", "/UPDATE"}); !started) return started.error();
  return {};
}

}  // namespace

std::string not_managed_text() {
  return "This copy was not installed by HalvernSession-Setup, so it can't update or install the plugin. "
         "Run the Setup from " +
         std::string(kServiceDomain) + ".";
}

// 8 random bytes give 16 hexadecimal digits. clear_old_staging recognises leftovers by this
// prefix, so the two must keep using the same constant.
std::string staging_folder_name() {
  uint8_t random[8];
  SystemRandom::instance().fill(random);
  return kStagingPrefix + hex_encode(random);
}

Result<fs::path, std::string> program_dir(const InstallLayout& layout) {
  // A path given in the layout wins; otherwise the kernel's link to the running executable is
  // read.
  fs::path file = layout.program_file;
  if (file.empty()) {
    std::error_code ec;
    file = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return ec.message();
  }
  // A bare file name has no parent, and the root folder is its own parent; neither yields an
  // install folder.
  if (!file.has_parent_path() || file.parent_path() == file) return std::string("no install folder");
  return file.parent_path();
}

Result<fs::path, std::string> managed_install_dir(const InstallLayout& layout) {
  auto dir = program_dir(layout);
  if (!dir) return dir.error();
  if (layout.managed_dir.empty()) return std::string("Program Files not found");
  std::error_code ec;
  // Both folders are made canonical before the comparison, so links or dot parts in either path
  // make no difference.
  const fs::path own = fs::canonical(*dir, ec);
  if (ec) return ec.message();
  const fs::path managed = fs::canonical(layout.managed_dir, ec);
  if (ec) return not_managed_text();
  // symlink_status makes a link named "setup.json" fail the test, as a missing file does.
  if (own != managed || !fs::is_regular_file(fs::symlink_status(managed / kSetupJsonName, ec)) ||
      !owned_and_closed(managed, layout.owner))
    return not_managed_text();
  return managed;
}

// Looks in the program's own folder without the checks of managed_install_dir, so a result doesn't
// mean that this is the managed installation.
std::optional<JsonValue> setup_json_read(const InstallLayout& layout) {
  auto dir = program_dir(layout);
  if (!dir) return std::nullopt;
  auto text = read_file(*dir / kSetupJsonName, kMaxSetupJsonLen);
  if (!text) return std::nullopt;
  auto value = json_read(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<Version> setup_json_version(const JsonValue& setup) {
  if (!setup.is_object()) return std::nullopt;
  const JsonValue* v = setup.find("version");
  if (!v || v->kind != JsonValue::Kind::kString) return std::nullopt;
  return version_parse(v->text);
}

fs::path windows_dir() { return "/var/lib/halvern-session"; }

Result<uint32_t, std::string> run_elevated(platform::Elevator& elevator, const fs::path& program,
                                           const std::vector<std::string>& args,
                                           std::optional<std::chrono::seconds> limit) {
  auto r = elevator.run(program, args, limit);
  // Any exit code counts as a result here, also a non-zero one; the caller has to judge it.
  if (r) return *r;
  if (r.error() == platform::ElevationError::kDeclined) return std::string(kDeclinedText);
  return std::string("timed out");
}

Status<std::string> create_protected_dir(const fs::path& path) {
  // mkdir tests and creates in one step, so a folder somebody prepared under this name is refused,
  // not adopted. The parent must exist already.
  if (mkdir(path.c_str(), 0700) != 0) return errno_text(errno);
  // Exactly 0700, whatever the umask.
  if (chmod(path.c_str(), 0700) != 0) return errno_text(errno);
  return {};
}

Status<std::string> update_run_installer(const InstallLayout& layout, platform::Elevator& elevator,
                                         std::string_view installer_name, ByteSpan installer,
                                         std::string_view signature) {
  if (!installer_name_check(installer_name)) return std::string("unexpected installer name");
  // Verified before anything is written, so a bad download leaves no files and brings up no
  // permission prompt.
  if (auto v = update_installer_verify(installer, signature, layout.installer_key); !v) return v.error();

  // The user's own cache, never the shared temporary folder where others can plant links.
  const fs::path staging = layout.user_cache / staging_folder_name();
  std::error_code ec;
  fs::create_directories(layout.user_cache, ec);
  if (ec) return ec.message();
  if (auto made = create_protected_dir(staging); !made) return made.error();
  const fs::path installer_path = staging / std::string(installer_name);
  if (auto w = write_replacing(installer_path, installer, 0700); !w) return w.error();

  auto install_dir = managed_install_dir(layout);
  if (!install_dir) return install_dir.error();
  const fs::path signature_path = staging / (std::string(installer_name) + ".sig");
  const ByteSpan signature_bytes(reinterpret_cast<const uint8_t*>(signature.data()), signature.size());
  if (auto w = write_replacing(signature_path, signature_bytes, 0600); !w) return w.error();

  // The argument order must match run_setup_mode: installer, signature, asking version. The
  // version sent is this program's own, which the elevated side feeds into its floor check.
  auto code = run_elevated(elevator, *install_dir / kProgramFileName,
                           {"--run-setup", installer_path.string(), signature_path.string(),
                            std::string(kProgramVersion)},
                           kSetupModeLimit);
  if (!code) return code.error();
  // The reason stays in the elevated process's log; a refusal there arrives here as "code 2".
  if (*code != 0) return "the installer could not start (code " + std::to_string(*code) + ")";
  return {};
}

int run_setup_mode(const InstallLayout& layout, const std::string& installer_path,
                   const std::string& signature_path, const std::string& asking_version) {
  auto done = setup_mode_steps(layout, installer_path, signature_path, asking_version);
  if (done) return 0;
  log_warn(kSetupLogTarget, "run-setup: {}", done.error());
  return 2;
}

int run_setup_mode(const std::string& installer_path, const std::string& signature_path,
                   const std::string& asking_version) {
  return run_setup_mode(shipped_install_layout(), installer_path, signature_path, asking_version);
}

}  // namespace hv::update
