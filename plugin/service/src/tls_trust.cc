/*
 * Loads root certificates into stores and decides whether a server's chain leads to one of them
 * for a given host. The two factories fill a store and count its certificates, and
 * verifyChainWithOs refuses every chain while that count is zero. osVerifyCallback ties this to
 * the handshake: mbedTLS calls it from the top of the chain down to depth 0, where the one
 * deciding check runs.
 */
#include "plugin/service/src/tls_trust.h"

#include <mbedtls/oid.h>
#include <mbedtls/x509_crt.h>

#include <mutex>
#include <string>

namespace hv::plugin {
namespace {
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
}

TrustStore::TrustStore() : roots_(std::make_unique<mbedtls_x509_crt>()) { mbedtls_x509_crt_init(roots_.get()); }

TrustStore::~TrustStore() { mbedtls_x509_crt_free(roots_.get()); }

std::shared_ptr<const TrustStore> TrustStore::system() {
  // The first call reads the file and concurrent callers wait for it. A bundle that cannot be read
  // leaves the store empty for the rest of the process.
  static const std::shared_ptr<const TrustStore> store = [] {
    std::shared_ptr<TrustStore> s(new TrustStore());
    // A positive answer counts certificates that did not parse; the rest are kept.
    if (mbedtls_x509_crt_parse_file(s->roots_.get(), kSystemBundle) >= 0) {
      // A `raw.len` of 0 marks a head that was initialised but never filled, so an empty list
      // counts 0 and not 1.
      for (const mbedtls_x509_crt* c = s->roots_.get(); c != nullptr && c->raw.len > 0; c = c->next) ++s->count_;
    }
    return s;
  }();
  return store;
}

std::shared_ptr<const TrustStore> TrustStore::fromPem(std::string_view pem) {
  std::shared_ptr<TrustStore> s(new TrustStore());
  const std::string text(pem);  // mbedTLS wants the terminating zero inside the length
  if (mbedtls_x509_crt_parse(s->roots_.get(), reinterpret_cast<const unsigned char*>(text.c_str()),
                             text.size() + 1) >= 0) {
    for (const mbedtls_x509_crt* c = s->roots_.get(); c != nullptr && c->raw.len > 0; c = c->next) ++s->count_;
  }
  return s;
}

bool verifyChainWithOs(const mbedtls_x509_crt* chain, std::string_view host, const TrustStore& trust) {
  if (chain == nullptr || chain->raw.len == 0 || host.empty() || trust.empty()) return false;
  const std::string name(host);
  auto* leaf = const_cast<mbedtls_x509_crt*>(chain);
  uint32_t flags = 0;
  if (mbedtls_x509_crt_verify_with_profile(leaf, trust.roots(), nullptr, &mbedtls_x509_crt_profile_default,
                                           name.c_str(), &flags, nullptr, nullptr) != 0 ||
      flags != 0) {
    return false;
  }
  // mbedTLS takes the common name of a certificate without subject
  // alternative names for its host name; this client never does.
  if ((leaf->ext_types & MBEDTLS_X509_EXT_SUBJECT_ALT_NAME) == 0) return false;
  return mbedtls_x509_crt_check_extended_key_usage(leaf, MBEDTLS_OID_SERVER_AUTH,
                                                   MBEDTLS_OID_SIZE(MBEDTLS_OID_SERVER_AUTH)) == 0;
}

int osVerifyCallback(void* context, mbedtls_x509_crt* crt, int depth, uint32_t* flags) {
  if (depth > 0) {
    *flags = 0;
    return 0;
  }
  const auto* ctx = static_cast<const VerifyContext*>(context);
  const bool trusted = ctx != nullptr && ctx->trust && verifyChainWithOs(crt, ctx->host, *ctx->trust);
  *flags = trusted ? 0 : kNotTrustedFlag;
  // The verdict travels in `flags`; a nonzero return would say that the check itself broke down.
  return 0;
}

}  // namespace hv::plugin
