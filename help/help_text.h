// The help text as built into the plug-in: UTF-8, with the build's service
// host name and support address in place. Static data, [any].
#pragma once

#include <string_view>

namespace hv::help {

std::string_view text();

}  // namespace hv::help
