/*
 * Builds the service's https base address from the domain the relay code supplies.
 */
#include "desktop/service/service_base.h"

#include "desktop/relay/src/net_environment.h"

namespace hv::service {

std::string service_base_address() { return "https://" + service_host(); }

std::string service_host() { return relay::service_domain(); }

}  // namespace hv::service
