/*
 * Starting does nothing; removal deletes kAppLinkFile from the data directory and ignores a
 * failure.
 */
#include "desktop/audio/applink_standin.h"

namespace hv::audio {

void applink_start(const std::filesystem::path&) {}

void applink_remove(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::remove(data_dir / kAppLinkFile, ec);
}

}  // namespace hv::audio
