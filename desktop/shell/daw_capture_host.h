// What the capture of the member's DAW application ("hv-program-daw") reads
// of the program: the joined session while it is still App's current one and
// not stopped, the host name the plug-in reported over the app link, and the
// sound server (without one the thread ends at once). It holds the session
// weakly and App by reference: the thread is one of App's, which App joins
// before it goes. [any]
#pragma once

#include <memory>

#include "desktop/audio/daw_capture.h"

namespace hv::session {
class Session;
}

namespace hv::shell {

class App;

std::shared_ptr<audio::DawCaptureHost> app_daw_capture_host(App& app, std::weak_ptr<session::Session> session);

}  // namespace hv::shell
