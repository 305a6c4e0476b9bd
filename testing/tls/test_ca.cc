/*
 * Makes a self-signed P-256 authority in the constructor and keeps its certificate and key as PEM
 * text. Each issue call parses both again, makes a fresh key and signs a leaf for it. The
 * certificate is also written to a file in the object's temporary folder, so its path is good only
 * while the TestCa lives. Helpers that return OpenSSL objects leave the caller to free them.
 */
#include "testing/tls/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>

#include "base/check.h"

namespace hv::testing {
namespace {

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  HV_CHECK(key);
  return key;
}

std::string key_to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  HV_CHECK(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
  char* data;
  const long len = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the text must be copied before BIO_free.
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::string cert_to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  HV_CHECK(PEM_write_bio_X509(bio, cert) == 1);
  char* data;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

EVP_PKEY* pem_to_key(const std::string& pem) {
  // This BIO reads straight from `pem` without copying, so the string must outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  HV_CHECK(key);
  return key;
}

X509* pem_to_cert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  HV_CHECK(cert);
  return cert;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context is where "hash" finds the subject's public key and "keyid" the issuer's key
  // identifier. The certificate's key must therefore be set before this is called, as new_cert
  // does.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  HV_CHECK(ext);
  // X509_add_ext stores a copy, so the extension is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* cn, long serial) {
  X509* cert = X509_new();
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so a clock slightly behind still accepts it, until a week from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return cert;
}

}  // namespace

// The file path is built from dir_, which must stay declared before cert_file_.
TestCa::TestCa() : cert_file_(dir_.path() / "test-ca.pem") {
  EVP_PKEY* key = new_key();
  X509* cert = new_cert(key, "Halvern Test CA", 1);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue refers to this identifier in the authority key identifier of its leaves.
  add_ext(cert, cert, NID_subject_key_identifier, "hash");
  // The signature covers names, dates and extensions, so it has to come after the last change to
  // them.
  HV_CHECK(X509_sign(cert, key, EVP_sha256()) > 0);
  cert_pem_ = cert_to_pem(cert);
  key_pem_ = key_to_pem(key);
  X509_free(cert);
  EVP_PKEY_free(key);
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // constructor returns.
  std::ofstream(cert_file_) << cert_pem_;
}

ServerCredentials TestCa::issue(const std::vector<std::string>& dns_names) const {
  static long serial = 100;
  EVP_PKEY* ca_key = pem_to_key(key_pem_);
  X509* ca_cert = pem_to_cert(cert_pem_);
  EVP_PKEY* key = new_key();
  X509* cert = new_cert(key, dns_names.empty() ? "localhost" : dns_names[0].c_str(), ++serial);
  X509_set_issuer_name(cert, X509_get_subject_name(ca_cert));
  std::string san;
  // The names a.test and b.test become "DNS:a.test,DNS:b.test". With no names the extension is
  // left out and "localhost" stands only in the common name.
  for (const auto& n : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  if (!san.empty()) add_ext(cert, ca_cert, NID_subject_alt_name, san.c_str());
  add_ext(cert, ca_cert, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert, ca_cert, NID_ext_key_usage, "serverAuth");
  add_ext(cert, ca_cert, NID_authority_key_identifier, "keyid");
  HV_CHECK(X509_sign(cert, ca_key, EVP_sha256()) > 0);
  ServerCredentials out{cert_to_pem(cert), key_to_pem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(ca_cert);
  EVP_PKEY_free(ca_key);
  return out;
}

const TestCa& TestCa::shared() {
  // Built on the first call, once even if several threads arrive together, and destroyed with its
  // folder at normal program exit.
  static const TestCa ca;
  return ca;
}

}  // namespace hv::testing
