/*
 * Makes a self-signed root in the constructor and signs server certificates with it in issue, all
 * in memory. Both build an unsigned certificate, set its issuer and extensions, sign it and turn
 * it into PEM text. The signature covers the contents, so it must come after every other change. A
 * failed require ends the test process.
 */
#include "testing/relay/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>

namespace hv::testing {
namespace {

void require(bool ok) {
  if (!ok) std::abort();  // a broken test fixture, not an input
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  require(key != nullptr);
  return key;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  require(PEM_write_bio_X509(bio, cert) == 1);
  char* data;
  const long len = BIO_get_mem_data(bio, &data);
  // The data pointer refers to the BIO's own memory, so the text is copied before the BIO is
  // freed.
  std::string out(data, size_t(len));
  BIO_free(bio);
  return out;
}

std::string to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  require(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
  char* data;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, size_t(len));
  BIO_free(bio);
  return out;
}

// The value is in OpenSSL's configuration words, with no configuration database behind it. The
// issuer supplies the key identifier for the authority extension; the root passes itself.
// X509_add_ext stores a copy, so the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  require(ext != nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The window is given in seconds relative to now. The caller owns the result and must still set
// the issuer and sign it.
X509* new_cert(EVP_PKEY* key, const std::string& cn, long serial, long not_before = -3600,
               long not_after = 24 * 3600) {
  X509* cert = X509_new();
  // Version numbers count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert), not_after);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

struct TestCa::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Impl() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestCa::TestCa(const std::string& name) : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  impl_->cert = new_cert(impl_->key, name, 1);
  X509_set_issuer_name(impl_->cert, X509_get_subject_name(impl_->cert));
  add_ext(impl_->cert, impl_->cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(impl_->cert, impl_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The hash is taken from the public key already set by new_cert. Issued certificates copy this
  // identifier, and "keyid:always" in issue fails without it.
  add_ext(impl_->cert, impl_->cert, NID_subject_key_identifier, "hash");
  require(X509_sign(impl_->cert, impl_->key, EVP_sha256()) > 0);
  ca_pem_ = to_pem(impl_->cert);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
TestCa::~TestCa() = default;

TestCa::CertOptions TestCa::expired() {
  CertOptions options;
  options.not_before = -std::chrono::hours(48);
  options.not_after = -std::chrono::hours(1);
  return options;
}

TestCa::CertOptions TestCa::without_alt_names() {
  CertOptions options;
  options.alt_names = false;
  return options;
}

ServerCert TestCa::issue(const std::vector<std::string>& hosts) const { return issue(hosts, CertOptions{}); }

ServerCert TestCa::issue(const std::vector<std::string>& hosts, const CertOptions& options) const {
  EVP_PKEY* key = new_key();
  // Shared by all TestCa objects, so serials differ even across CAs and threads; the first one
  // issued is 101.
  static std::atomic<long> serial{100};
  X509* cert = new_cert(key, hosts.empty() ? "server" : hosts.front(), ++serial, long(options.not_before.count()),
                        long(options.not_after.count()));
  X509_set_issuer_name(cert, X509_get_subject_name(impl_->cert));
  std::string san;
  // Hosts a.test and b.test give "DNS:a.test,DNS:b.test". With no hosts the string stays empty and
  // the extension is left out.
  for (const auto& h : hosts) san += (san.empty() ? "DNS:" : ",DNS:") + h;
  if (!san.empty() && options.alt_names) add_ext(cert, impl_->cert, NID_subject_alt_name, san);
  add_ext(cert, impl_->cert, NID_basic_constraints, "critical,CA:FALSE");
  if (!options.extended_usage.empty()) add_ext(cert, impl_->cert, NID_ext_key_usage, options.extended_usage);
  if (!options.key_usage.empty()) add_ext(cert, impl_->cert, NID_key_usage, "critical," + options.key_usage);
  add_ext(cert, impl_->cert, NID_authority_key_identifier, "keyid:always");
  require(X509_sign(cert, impl_->key, EVP_sha256()) > 0);
  ServerCert out{to_pem(cert), to_pem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace hv::testing
