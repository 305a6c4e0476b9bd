// The plug-in's client of the desktop program's app link: the link file
// "applink.json" in the desktop's per-user data folder (a loopback port and
// a secret), one request line per TCP connection to 127.0.0.1 and one reply
// line, and the process-wide record of which plug-in is asking
// (PluginClientInfo). Each call blocks its thread for at most its time-out,
// which bounds the whole exchange; none throws, none is for the audio
// thread. The secret never reaches a log, nor a listener of another user.
// [any] thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hv::plugin {

inline constexpr const char* kAppLinkFileName = "applink.json";
inline constexpr size_t kMaxAppLinkFile = 4096;
inline constexpr size_t kMaxAppLinkReply = 262143;

struct AppLinkFile {
  uint16_t port = 0;
  std::string secret;  // at least 32 bytes
  bool operator==(const AppLinkFile&) const = default;
};

// The desktop program's "applink.json" (base's app_data_dir()).
std::filesystem::path appLinkFilePath();
// The file when it is at most 4096 bytes and holds an integer "port" of 1 to
// 65535 and a "secret" string of at least 32 bytes; else none.
std::optional<AppLinkFile> readAppLinkFile(const std::filesystem::path& path);
std::optional<AppLinkFile> parseAppLinkFile(std::string_view text);
// One reply line without its "\n": an object with an integer "status" (32
// bits); `body` gets the compact text of "body", or "{}".
bool parseAppLinkReply(std::string_view line, int32_t& status, std::string& body);

// Replaces PluginClientInfo: "daw" and "ver" cut to 40 bytes of whole
// characters with control bytes as blanks, "mode" "send" only for exactly
// "send", else "receive". Takes appLinkClientLock briefly.
void setAppLinkClient(std::string_view daw, std::string_view mode, std::string_view version);
// The "mode" of PluginClientInfo, empty before the first setAppLinkClient.
std::string appLinkClientMode();
// Forgets PluginClientInfo (tests).
void resetAppLinkClient();

// Whether the listener that the connected loopback socket `fd` reached
// belongs to this process's user. A program that died without removing its
// link file leaves a port that another local user may take; nothing, the
// secret least of all, is sent before this holds.
bool appLinkListenerIsOurs(int fd);

// One round trip of `op` with `argsJson` (an object; anything else counts as
// {}) as further keys. True when a reply line with an integer "status" came
// back within `timeout`: `status` gets it, `body` the compact text of "body"
// or "{}".
bool appLinkRequest(std::string_view op, std::string_view argsJson, int32_t& status, std::string& body,
                    std::chrono::milliseconds timeout);
// appLinkRequest with {"sid": sid}, or {} for an empty sid.
bool appLinkCall(std::string_view op, std::string_view sid, int32_t& status, std::string& body,
                 std::chrono::milliseconds timeout);

}  // namespace hv::plugin
