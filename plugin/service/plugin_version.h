// The plug-in's version: the one text its screens, its reports, its
// requests' user agent and the hosts' plug-in lists all show.
#pragma once

namespace hv::plugin {

inline constexpr char kPluginVersion[] = "0.4.7";

}  // namespace hv::plugin
