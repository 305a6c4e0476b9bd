/*
 * Checks web addresses against the relay's URL policy and hands them to the desktop by starting
 * xdg-open as a detached process. The policy is applied on the open_web_url path; desktop_open
 * takes its target as given, so a caller such as cmd_rec_open_folder does its own check first.
 */
#include "desktop/bridge/open_web_url.h"

#include <unistd.h>

#include <optional>
#include <vector>

#include "base/env.h"
#include "desktop/relay/policy/url_policy.h"
#include "platform/install/process_run.h"

namespace hv::bridge {
namespace {

// The first executable "xdg-open" on PATH.
std::optional<std::string> find_opener() {
  const std::string path = env_get("PATH").value_or("");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    // Empty and relative entries are skipped, so the result does not depend on the current
    // directory: ":bin:/usr/bin" tries just /usr/bin/xdg-open.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/xdg-open";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

Status<std::string> web_url_check(std::string_view url, std::string_view service_domain) {
  auto parts = relay::url_policy_check(url, "https", "http", service_domain);
  if (!parts) return parts.error();
  return {};
}

void open_web_url(std::string_view url, std::string_view service_domain) {
  if (!web_url_check(url, service_domain)) return;
  desktop_open(url);
}

void desktop_open(std::string_view target) {
  std::optional<std::string> opener = find_opener();
  if (!opener) return;
  (void)platform::spawn_detached({*opener, std::string(target)});
}

}  // namespace hv::bridge
