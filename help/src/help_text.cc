#include "help/help_text.h"

#include "base/embedded_file.h"

// CMake passes the generated file's path (HV_HELP_FILE).
HV_EMBED_FILE(hv_help_text, HV_HELP_FILE);

namespace hv::help {

std::string_view text() {
  const std::span<const uint8_t> bytes = HV_EMBEDDED_BYTES(hv_help_text);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace hv::help
