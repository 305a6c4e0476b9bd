/*
 * Makes SSH signatures in two ways: by running ssh-keygen on files in a temporary folder, and by
 * hand with libsodium, where the test chooses fields such as the reserved strings, flags or
 * counter. The handmade signers build a key blob from length-prefixed strings, sign the bytes
 * derived from sshsig_signed_data, and put key, namespace, hash name and signature into one
 * armored blob. ssh_keygen_verifies lets the real tool judge a signature against a public key
 * line.
 */
#include "testing/update/sig_fixtures.h"

#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/check.h"
#include "base/encoding.h"
#include "base/str_cat.h"
#include "desktop/update/sshsig.h"

namespace hv::update::testing {

void write_text(const std::filesystem::path& p, std::string_view text, mode_t mode) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  // Sets the exact mode after writing; a mode given at creation would be cut down by the umask.
  chmod(p.c_str(), mode);
}

std::string sha256_hex(std::string_view bytes) {
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return hex_encode(ByteSpan(digest, sizeof digest));
}
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void spit(const std::filesystem::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  // A command ended by a signal gives -1, which callers comparing with 0 take as failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Writes an SSH string: the length in four bytes, highest first, then the bytes. "abc" becomes 0 0
// 0 3 a b c, and an empty span is four zero bytes.
void put_string(Bytes& out, ByteSpan bytes) {
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string armor(ByteSpan blob) {
  const std::string b64 = base64_encode(blob);
  std::string out = "-----BEGIN SSH SIGNATURE-----\n";
  // Cuts the base64 into lines of 70: 150 characters give 70, 70 and 10.
  for (size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  return out + "-----END SSH SIGNATURE-----\n";
}

SshKeygenKey::SshKeygenKey() : key_(dir_.path() / "id") {
  // The empty -N leaves the key without a passphrase, so signing does not stop to ask for one.
  HV_CHECK(run("ssh-keygen -q -t ed25519 -N '' -C test -f '" + key_.string() + "' >/dev/null 2>&1") == 0);
  public_line_ = slurp(key_.string() + ".pub");
}

// The namespace and hash name go into a shell command, so they must be plain words without quotes.
std::string SshKeygenKey::sign(const std::string& data, const std::string& name_space, const std::string& hash) {
  const auto file = dir_.path() / "data";
  spit(file, data);
  // Removed first so that the signature read below can only come from this run.
  std::filesystem::remove(file.string() + ".sig");
  HV_CHECK(run("ssh-keygen -q -Y sign -f '" + key_.string() + "' -n '" + name_space + "' -O hashalg=" + hash + " '" +
               file.string() + "' >/dev/null 2>&1") == 0);
  return slurp(file.string() + ".sig");
}

bool SshKeygenKey::ssh_keygen_accepts(const std::string& data, const std::string& signature,
                                      const std::string& name_space) {
  return ssh_keygen_verifies(public_line_, data, signature, name_space);
}

bool ssh_keygen_verifies(const std::string& public_line, const std::string& data, const std::string& signature,
                         const std::string& name_space) {
  const hv::testing::TempDir dir;
  const auto file = dir.path() / "data", sig = dir.path() / "given.sig", allowed = dir.path() / "allowed";
  spit(file, data);
  spit(sig, signature);
  // An allowed-signers line is a principal followed by the key; "signer" must match the -I
  // argument below.
  spit(allowed, "signer " + public_line);
  // The data goes in on standard input, and exit status 0 means the signature was accepted.
  return run("ssh-keygen -Y verify -f '" + allowed.string() + "' -I signer -n '" + name_space + "' -s '" +
             sig.string() + "' < '" + file.string() + "' >/dev/null 2>&1") == 0;
}

PlainEd25519Key::PlainEd25519Key() {
  // sodium_init returns 1 when it has already run, so later keys pass as well. It has to come
  // before the key is generated.
  HV_CHECK(sodium_init() >= 0);
  crypto_sign_ed25519_keypair(pk_, sk_);
}

Bytes PlainEd25519Key::blob() const {
  Bytes b;
  put_string(b, as_bytes(kEd25519KeyType));
  put_string(b, ByteSpan(pk_, 32));
  return b;
}

std::string PlainEd25519Key::public_line() const {
  return str_cat({kEd25519KeyType, " ", base64_encode(blob()), " test@plain"});
}

// `reserved_signed` goes into the signed bytes and `reserved_in_blob` into the envelope. Passing
// different values gives a signature whose envelope does not describe what was signed.
std::string PlainEd25519Key::sign(ByteSpan data, const std::string& name_space, ByteSpan reserved_in_blob,
                                  ByteSpan reserved_signed) const {
  const Bytes signed_data = *sshsig_signed_data(name_space, reserved_signed, "sha512", data);
  uint8_t sig[64];
  crypto_sign_ed25519_detached(sig, nullptr, signed_data.data(), signed_data.size(), sk_);
  Bytes inner;
  put_string(inner, as_bytes(kEd25519KeyType));
  put_string(inner, ByteSpan(sig, 64));
  // The envelope opens with the bare magic, without a length, and version 1 in four bytes. The
  // strings after it must keep this order: key, namespace, reserved, hash name, signature.
  Bytes outer = {'S', 'S', 'H', 'S', 'I', 'G', 0, 0, 0, 1};
  put_string(outer, blob());
  put_string(outer, as_bytes(name_space));
  put_string(outer, reserved_in_blob);
  put_string(outer, as_bytes("sha512"));
  put_string(outer, inner);
  return armor(outer);
}

SecurityKey::SecurityKey(std::string application) : application_(std::move(application)) {
  HV_CHECK(sodium_init() >= 0);
  crypto_sign_ed25519_keypair(pk_, sk_);
}

Bytes SecurityKey::blob() const {
  Bytes b;
  put_string(b, as_bytes(kSkEd25519KeyType));
  put_string(b, ByteSpan(pk_, 32));
  // A security key's blob ends with the application, which a verifier needs to rebuild the signed
  // message.
  put_string(b, as_bytes(application_));
  return b;
}

std::string SecurityKey::public_line() const {
  return str_cat({kSkEd25519KeyType, " ", base64_encode(blob()), " test@sk"});
}

std::string SecurityKey::sign(ByteSpan data, const std::string& name_space, uint8_t flags, uint32_t counter,
                              const std::string& hash) const {
  // An unknown hash name is written as given but signed over SHA-512 data.
  auto known = sshsig_signed_data(name_space, {}, hash, data);
  const Bytes signed_data = known ? *known : *sshsig_signed_data(name_space, {}, "sha512", data);
  // What gets signed is a message made from the application, flags and counter as well as the
  // data, so changing one of them later breaks the signature.
  const Bytes message = sk_signed_data(as_bytes(application_), flags, counter, signed_data);
  uint8_t sig[64];
  crypto_sign_ed25519_detached(sig, nullptr, message.data(), message.size(), sk_);
  Bytes inner;
  put_string(inner, as_bytes(kSkEd25519KeyType));
  put_string(inner, ByteSpan(sig, 64));
  // Flags and counter follow the signature string raw, with no length, and are the same values as
  // were signed. The counter is four bytes, highest first: 258 gives 0 0 1 2.
  inner.push_back(flags);
  for (int s = 24; s >= 0; s -= 8) inner.push_back(static_cast<uint8_t>(counter >> s));
  Bytes outer = {'S', 'S', 'H', 'S', 'I', 'G', 0, 0, 0, 1};
  put_string(outer, blob());
  put_string(outer, as_bytes(name_space));
  put_string(outer, {});
  // Writes the caller's name even if it is unknown, so a reader's handling of such names can be
  // tested.
  put_string(outer, as_bytes(hash));
  put_string(outer, inner);
  return armor(outer);
}

}  // namespace hv::update::testing
