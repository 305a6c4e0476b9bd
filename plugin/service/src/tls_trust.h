// The plug-in's TLS trust rule: the system's trusted authorities decide, not
// a list inside the plug-in. mbedTLS runs its own check, then
// osVerifyCallback replaces its findings: nothing above the server's own
// certificate counts, and that one is trusted only when verifyChainWithOs
// accepts the whole presented chain. [any] thread; the stores are immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct mbedtls_x509_crt;

namespace hv::plugin {

// A set of trusted root certificates.
class TrustStore {
 public:
  // The system bundle ("/etc/ssl/certs/ca-certificates.crt"), read once per process.
  static std::shared_ptr<const TrustStore> system();
  // The certificates of a PEM text; an empty store when none parses.
  static std::shared_ptr<const TrustStore> fromPem(std::string_view pem);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  bool empty() const { return count_ == 0; }
  // The list mbedTLS reads; mbedTLS refuses a required verification without one.
  mbedtls_x509_crt* roots() const { return roots_.get(); }

 private:
  TrustStore();
  std::unique_ptr<mbedtls_x509_crt> roots_;
  int count_ = 0;
};

// What the callback needs of the connection; kept alive by the connection.
struct VerifyContext {
  std::string host;
  std::shared_ptr<const TrustStore> trust;
};

inline constexpr uint32_t kNotTrustedFlag = 0x08;

// The verification callback for mbedtls_ssl_conf_verify, with a VerifyContext.
// Depth above 0: flags cleared. Depth 0: flags 0 when the chain verifies,
// else exactly kNotTrustedFlag. Returns 0.
int osVerifyCallback(void* context, mbedtls_x509_crt* crt, int depth, uint32_t* flags);

// True when `chain` (the server's certificate, the rest it presented linked
// after it) reaches a root of `trust`, every certificate is valid now, the
// server's names `host` and it may serve TLS servers.
bool verifyChainWithOs(const mbedtls_x509_crt* chain, std::string_view host, const TrustStore& trust);

}  // namespace hv::plugin
