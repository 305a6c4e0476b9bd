// The service double's end-to-end side for one session: the members it
// knows by device token, the device keys they register (POST
// /session/api/e2e/device-key), and for the session: session tokens with an
// end-to-end part ("e2e" "required", a ticket for the caller's registered
// device and the current statement), fresh tickets and statements, and
// removal reports. Tickets and statements are signed by a test key; links
// verify them with site_keys(). The routes keep their own state, so they may
// outlive this object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "desktop/e2e/signed_object.h"
#include "testing/service/service_double.h"

namespace hv::testing {

class E2eServiceDouble {
 public:
  // Installs the routes on `service` for session `sid` and turns on its
  // end-to-end sessions and tokens with claims.
  E2eServiceDouble(ServiceDouble& service, std::string sid, uint8_t seed = 0x5A);

  // A member of the session: the statement lists it, its token names `uid`.
  // The first member added owns the session.
  void add_member(const std::string& device_token, uint64_t uid);
  // The session drops the member: statements from now on leave it out.
  void remove_member(uint64_t uid);
  e2e::SiteKeys site_keys() const;
  // The public key that verifies tickets and statements, in hex (the form of
  // the build setting of service keys).
  std::string public_key_hex() const;

  struct State;

 private:
  ServiceDouble& service_;
  std::shared_ptr<State> state_;
};

}  // namespace hv::testing
