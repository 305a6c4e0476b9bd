#include "desktop/service/service_base.h"

namespace hv::service {

std::string_view service_base_address() { return HV_SERVICE_BASE; }

std::string_view service_host() {
  std::string_view base = service_base_address();
  const size_t scheme = base.find("://");
  if (scheme != std::string_view::npos) base.remove_prefix(scheme + 3);
  return base.substr(0, base.find_first_of("/:"));
}

}  // namespace hv::service
