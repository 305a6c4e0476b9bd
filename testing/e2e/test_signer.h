// A stand-in for the service's signing key: signs tickets, statements and
// key-log entries the way the service does (base64url body, ".", Ed25519
// signature over the record's label and the body text), and makes test
// devices with their keys and ids. For tests only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/e2e/device_identity.h"
#include "desktop/e2e/mls/mls.h"
#include "desktop/e2e/signed_object.h"
#include "desktop/e2e/ticket.h"

namespace hv::testing {

// One device of one user.
struct TestDevice {
  uint64_t uid = 0;
  e2e::DeviceId did{};
  e2e::DeviceSigningKey key;
};
// A device whose key and id follow from `seed`, so that tests are repeatable.
TestDevice test_device(uint64_t uid, uint8_t seed);
// base64url of SHA-256 of the key: a ticket's "dev".
std::string device_dev(const e2e::Ed25519PublicKey& key);

struct TicketFields {
  std::string sid = "S1";
  std::string role = "musician";
  uint64_t iat = 1000;
  uint64_t exp = 0;  // 0: iat + 3600
  bool door = false;
  std::vector<std::string> lock;
};

struct StatementFields {
  std::string sid = "S1";
  uint64_t ts = 2000;
  std::vector<uint64_t> members;
  std::vector<std::string> revoked;
  bool ended = false;
};

class TestSigner {
 public:
  explicit TestSigner(uint8_t seed = 0x5A);

  const e2e::Ed25519PublicKey& public_key() const { return key_.public_key(); }
  e2e::SiteKeys site_keys() const { return {key_.public_key()}; }

  // body text "." signature text, over `label` and the body text.
  std::string sign(std::string_view label, std::string_view json) const;

  // The JSON of a ticket for the device, and the signed ticket.
  static std::string ticket_json(const TestDevice& device, const TicketFields& fields);
  std::string ticket(const TestDevice& device, const TicketFields& fields = {}) const;
  // The same for a device known by its "dev" and "did" texts only (a key registered with the service).
  static std::string ticket_json(uint64_t uid, std::string_view dev, std::string_view did, const TicketFields& fields);
  std::string ticket(uint64_t uid, std::string_view dev, std::string_view did, const TicketFields& fields) const;
  static std::string statement_json(const StatementFields& fields);
  std::string statement(const StatementFields& fields) const;
  std::string keylog(uint64_t uid, std::string_view dev) const;

  // A leaf as the MLS layer lists it: the device's credential and key, and
  // an hv_leaf record with a ticket signed here.
  mls::Member leaf(uint32_t index, const TestDevice& device, const TicketFields& fields = {},
                   std::string_view app = "app", uint32_t pr = 0) const;

 private:
  e2e::DeviceSigningKey key_;
};

}  // namespace hv::testing
