// TestCa: a certificate authority made at test time (EC P-256), and server
// certificates it issues for given host names. For the TLS of the relay
// double; nothing here is ever trusted outside a test.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace hv::testing {

struct ServerCert {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  // `name` is the CA's common name.
  explicit TestCa(const std::string& name = "hv test ca");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& ca_pem() const { return ca_pem_; }
  // A validity window around now and the key usages, in OpenSSL's
  // configuration words ("serverAuth", "clientAuth"; "digitalSignature").
  struct CertOptions {
    std::chrono::seconds not_before = -std::chrono::hours(1);
    std::chrono::seconds not_after = std::chrono::hours(24);
    std::string extended_usage = "serverAuth";
    std::string key_usage;  // empty: no key usage extension
    // False: no subject alternative names at all, the first host only the
    // subject's common name (which no client may take for a host name).
    bool alt_names = true;
  };
  static CertOptions without_alt_names();
  // Valid from 48 hours ago until an hour ago.
  static CertOptions expired();
  // A certificate for `hosts` (DNS names in the subject alternative names),
  // valid from an hour ago for a day unless `options` say otherwise.
  ServerCert issue(const std::vector<std::string>& hosts) const;
  ServerCert issue(const std::vector<std::string>& hosts, const CertOptions& options) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string ca_pem_;
};

}  // namespace hv::testing
