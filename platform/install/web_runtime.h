// Whether the web view runtime (WebKitGTK 4.1) is installed: the library is
// loaded at run time and asked for its version, so the program itself starts
// without it and can say what is missing. [main]
#pragma once

#include <optional>
#include <string>

namespace hv::platform {

inline constexpr const char* kWebRuntimeLibrary = "libwebkit2gtk-4.1.so.0";

// "2.50.6", or none when the library can't be loaded or has no version calls.
// A library that loads stays loaded.
std::optional<std::string> web_runtime_version(const std::string& library = kWebRuntimeLibrary);

}  // namespace hv::platform
