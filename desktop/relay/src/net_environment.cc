/*
 * Keeps one replaceable environment behind a lock and hands it out by shared pointer, so a
 * reader's copy stays valid when another is installed.
 */
#include "desktop/relay/src/net_environment.h"

#include "base/mutex.h"
#include "desktop/relay/url_policy.h"

namespace hv::relay {
namespace {

Mutex g_mu;
std::shared_ptr<const NetEnvironment> g_installed GUARDED_BY(g_mu);

std::shared_ptr<const NetEnvironment> shipped() {
  static const auto env = std::make_shared<const NetEnvironment>(
      NetEnvironment{std::string(kServiceDomain), nullptr, {}});
  return env;
}

}  // namespace

std::shared_ptr<const NetEnvironment> net_environment() {
  MutexLock lock(g_mu);
  return g_installed ? g_installed : shipped();
}

// Returns a copy of the string, as the environment may be replaced right after this call.
std::string service_domain() { return net_environment()->service_domain; }

namespace detail {
void install_net_environment(std::shared_ptr<const NetEnvironment> env) {
  MutexLock lock(g_mu);
  g_installed = std::move(env);
}
}  // namespace detail

}  // namespace hv::relay
