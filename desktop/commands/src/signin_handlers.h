// The sign-in commands, all untimed:
//
//   signin_start  pairs this computer (named by host_display_name, platform
//                 "win"), opens the verification address in the browser and
//                 keeps the whole pairing in App; answers {"device_name",
//                 "expires_in", "interval", "user_code"}: the device code
//                 and the address never reach the page
//   signin_poll   {"status": "expired"} at once without a pairing; else one
//                 poll: "pending", "slow_down", "expired", "denied", or
//                 "approved" with "acct", when the token is stored, App
//                 signed in and the pairing cleared
//   signout       leaves the session (no final diagnostics), tells the
//                 service when signed in, deletes the stored token and
//                 empties App's slot; null, never rejected
//   e2e_device    registers this computer's end-to-end key: {"code",
//                 "confirm_url", "fingerprint", "status"}, or {"status":
//                 "unavailable"} without a key; "signed_out" first
//
// [main]: the entries return at once; the bodies run on the blocking pool.
#pragma once

#include "desktop/bridge/core/dispatcher.h"

namespace hv::commands {

void add_signin_handlers(bridge::Dispatcher& dispatcher);

}  // namespace hv::commands
