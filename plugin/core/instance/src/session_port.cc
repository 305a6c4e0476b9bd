/*
 * Holds the port's forwards that need more than one plain call: a parameter snapshot, the per-user
 * store, and the host requests, which set the client's flag before the call.
 */
#include "plugin/core/instance/src/session_port.h"

#include "plugin/core/instance/src/ui_store.h"

namespace hv::plugin {

hui::ParamView SessionPort::param(int index) const {
  const kit::Param& p = p_.param(index);
  return {p.value(), p.spec().min, p.spec().max, p.spec().def, p.spec().step};
}

// The full qualification is needed: inside the class the bare name finds this member, which would
// call itself.
std::string SessionPort::uiValue(const std::string& key, const std::string& fallback) {
  return hv::plugin::uiValue(key, fallback);
}

void SessionPort::saveUiValue(const std::string& key, const std::string& value) {
  hv::plugin::saveUiValue(key, value);
}

void SessionPort::retryNow() { p_.engine().client().retryNow(); }

// The client's auto-host flag follows the user's wish before each request.
void SessionPort::requestHost() {
  p_.engine().client().autoHost.store(true);
  p_.engine().client().requestHost();
}

void SessionPort::releaseHost() {
  // Cleared before the release, so the client no longer sees a wish to host once the release runs.
  p_.engine().client().autoHost.store(false);
  p_.engine().client().releaseHost();
}

}  // namespace hv::plugin
