// A certificate authority made at test time, and server certificates it
// signs, so TLS tests run with real verification against loopback servers.
// Nothing here is shipped.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace hv::testing {

struct ServerCredentials {
  std::string cert_pem;  // leaf certificate
  std::string key_pem;   // its private key
};

class TestCa {
 public:
  TestCa();
  // A certificate for the given DNS names, signed by this CA.
  ServerCredentials issue(const std::vector<std::string>& dns_names) const;
  const std::string& cert_pem() const { return cert_pem_; }
  // The CA certificate as a file, for clients that take a trust bundle path.
  const std::filesystem::path& cert_file() const { return cert_file_; }

  // One CA shared by a whole test binary.
  static const TestCa& shared();

 private:
  TempDir dir_;
  std::filesystem::path cert_file_;
  std::string cert_pem_;
  std::string key_pem_;
};

}  // namespace hv::testing
