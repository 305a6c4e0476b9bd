// hv_mls: the group key agreement of end-to-end encryption (MLS 1.0 with
// cipher suite 1, MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519, basic credentials).
// A group is created by one member and joined only by external commit;
// members commit removals and path updates, and exchange application
// messages as private messages. Welcome, key packages, Add and Update
// proposals, proposals by reference, pre-shared keys and external senders are
// refused.
//
// A Group is a plain value owned by one thread at a time: copy it to check an
// incoming commit on the copy, and keep the copy only when the caller's own
// rules accept what it changed. Every failed call leaves the group unchanged;
// a moved-from Group may only be destroyed or assigned to.
// Secrets are wiped when dropped; nothing here reads a clock, blocks or does
// I/O, and randomness comes from the caller's Random.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/random.h"
#include "base/result.h"
#include "base/secure_wipe.h"
#include "desktop/e2e/mls/messages.h"

namespace hv::mls {

enum class Error {
  kMalformed,        // the bytes don't decode, or a field is out of range
  kUnsupported,      // a wire format, proposal or option this library refuses
  kWrongGroup,       // another group id
  kWrongEpoch,       // another epoch than the current one
  kBadSignature,
  kBadTag,           // membership or confirmation tag
  kInvalidTree,      // tree hash, parent hash or leaf validation failed
  kInvalidProposal,  // a proposal doesn't fit the tree (unknown leaf, duplicate)
  kRefusedByHook,    // the identity or proposal hook said no
  kDecryptFailed,    // no key for us in the path, or an AEAD that didn't open
  kOwnMessage,       // our own commit or message came back; compare bytes instead
  kNoPendingCommit,
  kCrypto,           // a primitive failed
};
const char* error_text(Error e);

// Callbacks of the caller's own policy, run for every leaf and commit.
struct Hooks {
  // Each leaf's credential (in a joined tree, in commits, our own).
  std::function<bool(const Credential&)> credential_ok;
  // The identity a credential names; a tree may hold each identity once, and
  // a credential without one is refused.
  std::function<std::optional<std::string>(const Credential&)> identity;
  // A leaf replaced by an external joiner, or by its own member's path.
  std::function<bool(const Credential& old_leaf, const Credential& new_leaf)> valid_successor;
  // The proposals of every commit built or received (`external` for joins).
  std::function<bool(bool external, const std::vector<Proposal>& proposals)> proposal_filter;
};

struct ClientConfig {
  SecretBytes signing_seed;  // Ed25519 secret seed (32 bytes)
  Credential credential;
  std::vector<uint16_t> extension_types;  // advertised in our leaf's capabilities
  Hooks hooks;
};

// One leaf of the tree as the caller sees it.
struct Member {
  uint32_t leaf = 0;
  Credential credential;
  Bytes signature_key;
  std::vector<Extension> extensions;
};

// What a processed or applied commit did.
struct CommitInfo {
  uint32_t committer = 0;
  bool external = false;
  Bytes authenticated_data;
  std::vector<uint32_t> removed;  // leaf indices, as proposed
  bool removed_self = false;      // the group is no longer ours; its state is unchanged
  uint64_t epoch = 0;             // the epoch after the commit
  // An external committer's new leaf (validated), so that a caller removed
  // by a join can still check who joined.
  std::optional<Member> joiner;
};

struct OpenedMessage {
  uint32_t sender = 0;
  SecretBytes data;
  Bytes authenticated_data;
};

struct CommitParams {
  std::vector<uint32_t> remove;                           // leaf indices
  std::optional<std::vector<Extension>> leaf_extensions;  // replaces our leaf's list
  Bytes authenticated_data;
};

class Group;
struct ExternalJoin;

class Group {
 public:
  Group(const Group& other);
  Group& operator=(const Group& other);
  Group(Group&&) noexcept;
  Group& operator=(Group&&) noexcept;
  ~Group();

  // A new group of one member (us, leaf 0) at epoch 0.
  static Result<Group, Error> create(const ClientConfig& config, ByteSpan group_id,
                                     std::vector<Extension> context_extensions,
                                     std::vector<Extension> leaf_extensions, Random& random);

  // Checks a GroupInfo message (signature, tree hash, parent hashes, every
  // leaf) and builds an external commit into its next epoch, optionally
  // removing our own stale leaf. The returned group is in the new epoch.
  static Result<ExternalJoin, Error> join_external(const ClientConfig& config,
                                                   ByteSpan group_info_message,
                                                   std::vector<Extension> leaf_extensions,
                                                   std::optional<uint32_t> remove_leaf,
                                                   ByteSpan authenticated_data, Random& random);

  // The signed GroupInfo message of this epoch with the external_pub and
  // ratchet_tree extensions.
  Result<Bytes, Error> group_info() const;

  // Builds a commit with inline Remove proposals and a path update, keeps it
  // as the pending commit (replacing an older one) and returns the message.
  Result<Bytes, Error> commit(const CommitParams& params, Random& random);
  bool has_pending_commit() const;
  void clear_pending_commit();
  // Moves to the pending commit's epoch.
  Result<CommitInfo, Error> apply_pending_commit();

  // Processes another member's commit (a public message) into the next epoch.
  // A commit that removes us is authenticated and reported with removed_self;
  // the group is then left as it was.
  Result<CommitInfo, Error> process_commit(ByteSpan message);

  // Application messages as private messages of the current epoch.
  Result<Bytes, Error> seal(ByteSpan plaintext, ByteSpan authenticated_data, Random& random);
  Result<OpenedMessage, Error> open(ByteSpan message);

  uint64_t epoch() const;
  const Bytes& group_id() const;
  uint32_t own_leaf() const;
  const std::vector<Extension>& context_extensions() const;
  std::vector<Member> members() const;
  SecretBytes epoch_authenticator() const;
  SecretBytes export_secret(std::string_view label, ByteSpan context, size_t len) const;

  struct State;

 private:
  explicit Group(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct ExternalJoin {
  Group group;
  Bytes commit;
};

// Decodes any message of the five wire formats.
Result<MlsMessage, Error> decode_message(ByteSpan bytes);
// The group id a message names (public, private and GroupInfo messages).
std::optional<Bytes> message_group_id(const MlsMessage& message);
// The tree a GroupInfo carries in its ratchet_tree extension, leaf by leaf.
Result<std::vector<Member>, Error> group_info_members(const GroupInfo& group_info);

}  // namespace hv::mls
