// The link file "applink.json" in the per-user data folder: the loopback port
// of the app link and its secret, for the DAW plug-in to read. It holds a
// secret, so it is written only into a folder that is this user's own (not a
// link, mode 0700), through a fresh owner-only temporary file that is synced
// and renamed over it; no link planted in the folder is ever followed. [any]
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/random.h"
#include "base/result.h"

namespace hv::applink {

inline constexpr const char* kAppLinkFileName = "applink.json";
inline constexpr size_t kAppLinkSecretLen = 64;

struct AppLinkFile {
  uint16_t port = 0;
  std::string secret;
  bool operator==(const AppLinkFile&) const = default;
};

// {"port":P,"secret":"...","v":1}
std::string applink_file_text(const AppLinkFile& file);

// 32 bytes of `random` as 64 lower-case hex digits.
std::string applink_secret_new(Random& random);

// `data_dir` joined with "applink.json"; applink_file_path() uses app_data_dir().
std::filesystem::path applink_file_path(const std::filesystem::path& data_dir);
std::filesystem::path applink_file_path();

// Creates `data_dir` with its parents (the last one 0700), refuses a folder
// that is a link or another user's, narrows its mode to 0700, removes a
// left-over "applink.json.tmp", and writes the file through a temporary of
// a name made from `random`. Fails with a short text that never holds the
// secret.
Status<std::string> applink_file_write(const std::filesystem::path& data_dir, const AppLinkFile& file,
                                       Random& random);

// Deletes "applink.json" of `data_dir` (app_data_dir() without one); errors are ignored.
void applink_file_remove(const std::filesystem::path& data_dir);
void applink_file_remove();

}  // namespace hv::applink
