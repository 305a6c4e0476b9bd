// One running chat download as App keeps it by file id: the cancel flag
// that the download thread reads and a command may set.
#pragma once

#include <atomic>
#include <memory>

namespace hv::service {

struct ChatDownload {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace hv::service
