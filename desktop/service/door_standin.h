// Stand-in for the Open Door operations that quitting uses, until the Open
// Door work builds them: the process-wide "door open" flag (never set here)
// and the closing call (sends nothing).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "desktop/service/api_client.h"

namespace hv::service {

// True while the user's Open Door is open; kept by the Open Door operations.
std::atomic<bool>& door_open();
// Closes the door at the service ("door_close") and ignores the answer.
void door_close_thread(std::string device_token, std::shared_ptr<const ApiClient> client);

}  // namespace hv::service
