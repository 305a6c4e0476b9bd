// The group's wire structures and their codecs. Every decode returns false on
// malformed input (unknown enum values, non-shortest lengths, bytes cut short)
// and every encode of a decoded value gives back the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/bytes.h"

namespace hv::mls {

enum class WireFormat : uint16_t {
  kPublicMessage = 1,
  kPrivateMessage = 2,
  kWelcome = 3,
  kGroupInfo = 4,
  kKeyPackage = 5,
};
enum class ContentType : uint8_t { kApplication = 1, kProposal = 2, kCommit = 3 };
enum class SenderType : uint8_t { kMember = 1, kExternal = 2, kNewMemberProposal = 3, kNewMemberCommit = 4 };
// The source decides which extra field of a LeafNode has meaning: the lifetime for kKeyPackage,
// the parent hash for kCommit, neither for kUpdate.
enum class LeafNodeSource : uint8_t { kKeyPackage = 1, kUpdate = 2, kCommit = 3 };
enum class ProposalType : uint16_t {
  kAdd = 1, kUpdate = 2, kRemove = 3, kPsk = 4, kReInit = 5, kExternalInit = 6,
  kGroupContextExtensions = 7,
};

inline constexpr uint16_t kCredentialBasic = 1;
inline constexpr uint16_t kCredentialX509 = 2;
// leaf_node_valid treats the types from kExtApplicationId to kExtExternalSenders as one unbroken
// range that needs no entry in a leaf's capabilities. An extension type outside that range must be
// listed there.
inline constexpr uint16_t kExtApplicationId = 1;
inline constexpr uint16_t kExtRatchetTree = 2;
inline constexpr uint16_t kExtRequiredCapabilities = 3;
inline constexpr uint16_t kExtExternalPub = 4;
inline constexpr uint16_t kExtExternalSenders = 5;

struct Extension {
  uint16_t type = 0;
  Bytes data;
  bool operator==(const Extension&) const = default;
};

// The type picks the field that counts, but the defaulted comparison looks at both, so a leftover
// value in the unused one makes two otherwise equal credentials differ.
struct Credential {
  uint16_t type = kCredentialBasic;
  Bytes identity;             // basic
  std::vector<Bytes> chain;   // x509 certificates
  bool operator==(const Credential&) const = default;
};

// leaf_node_valid refuses a leaf whose lists lack the protocol version, the cipher suite, its own
// credential type, or a non-default extension type used by the leaf or the group context.
struct Capabilities {
  std::vector<uint16_t> versions;
  std::vector<uint16_t> cipher_suites;
  std::vector<uint16_t> extensions;
  std::vector<uint16_t> proposals;
  std::vector<uint16_t> credentials;
  bool operator==(const Capabilities&) const = default;
};

struct Lifetime {
  uint64_t not_before = 0;
  uint64_t not_after = 0;
  bool operator==(const Lifetime&) const = default;
};

struct LeafNode {
  Bytes encryption_key;
  Bytes signature_key;
  Credential credential;
  Capabilities capabilities;
  LeafNodeSource source = LeafNodeSource::kCommit;
  Lifetime lifetime;      // key_package source
  // RatchetTree::parent_hashes_valid reads this only when source is kCommit; with another source
  // the leaf can't vouch for a parent above it.
  Bytes parent_hash;      // commit source
  std::vector<Extension> extensions;
  Bytes signature;
  bool operator==(const LeafNode&) const = default;
};

struct ParentNode {
  Bytes encryption_key;
  // Goes into the hash that a node further down the path carries, so a change here breaks the
  // chain below until those hashes are computed again.
  Bytes parent_hash;
  // Leaf indices, not node positions, in strictly rising order. They name members added below this
  // node who don't hold its secret yet; resolution() lists them beside the node so that they are
  // still reached.
  std::vector<uint32_t> unmerged_leaves;
  bool operator==(const ParentNode&) const = default;
};

using Node = std::variant<LeafNode, ParentNode>;

struct KeyPackage {
  uint16_t version = 1;
  uint16_t cipher_suite = 1;
  Bytes init_key;
  LeafNode leaf_node;
  std::vector<Extension> extensions;
  Bytes signature;
  bool operator==(const KeyPackage&) const = default;
};

struct HpkeCiphertextWire {
  Bytes kem_output;
  Bytes ciphertext;
  bool operator==(const HpkeCiphertextWire&) const = default;
};

struct UpdatePathNode {
  Bytes encryption_key;
  // One ciphertext for each node in the resolution of the copath child, matched by position, so
  // sender and receiver must work from the same tree.
  std::vector<HpkeCiphertextWire> encrypted_path_secret;
  bool operator==(const UpdatePathNode&) const = default;
};

struct UpdatePath {
  LeafNode leaf_node;
  // One entry for each node of the committer's filtered direct path, going up from the leaf
  // towards the root.
  std::vector<UpdatePathNode> nodes;
  bool operator==(const UpdatePath&) const = default;
};

struct Add { KeyPackage key_package; bool operator==(const Add&) const = default; };
struct Update { LeafNode leaf_node; bool operator==(const Update&) const = default; };
struct Remove { uint32_t removed = 0; bool operator==(const Remove&) const = default; };
// psk_id belongs to type 1; usage, psk_group_id and psk_epoch belong to type 2; the nonce goes
// with both.
struct PreSharedKeyId {
  uint8_t psk_type = 1;  // 1 external, 2 resumption
  Bytes psk_id;
  uint8_t usage = 0;
  Bytes psk_group_id;
  uint64_t psk_epoch = 0;
  Bytes psk_nonce;
  bool operator==(const PreSharedKeyId&) const = default;
};
struct PreSharedKey { PreSharedKeyId psk; bool operator==(const PreSharedKey&) const = default; };
struct ReInit {
  Bytes group_id;
  uint16_t version = 1;
  uint16_t cipher_suite = 1;
  std::vector<Extension> extensions;
  bool operator==(const ReInit&) const = default;
};
struct ExternalInit { Bytes kem_output; bool operator==(const ExternalInit&) const = default; };
struct GroupContextExtensions {
  std::vector<Extension> extensions;
  bool operator==(const GroupContextExtensions&) const = default;
};

// Alternatives in the order of their proposal type numbers.
using Proposal = std::variant<Add, Update, Remove, PreSharedKey, ReInit, ExternalInit,
                              GroupContextExtensions>;
ProposalType proposal_type(const Proposal& p);

struct ProposalRef { Bytes ref; bool operator==(const ProposalRef&) const = default; };
using ProposalOrRef = std::variant<Proposal, ProposalRef>;

struct Commit {
  std::vector<ProposalOrRef> proposals;
  // No value means a commit without a path. That differs from a path with an empty node list,
  // which still brings a new leaf for the committer.
  std::optional<UpdatePath> path;
  bool operator==(const Commit&) const = default;
};

struct GroupContext {
  uint16_t version = 1;
  uint16_t cipher_suite = 1;
  Bytes group_id;
  uint64_t epoch = 0;
  Bytes tree_hash;
  Bytes confirmed_transcript_hash;
  std::vector<Extension> extensions;
  bool operator==(const GroupContext&) const = default;
};

struct Sender {
  SenderType type = SenderType::kMember;
  uint32_t index = 0;  // leaf index (member) or sender index (external)
  bool operator==(const Sender&) const = default;
};

using Content = std::variant<Bytes, Proposal, Commit>;  // application, proposal, commit
ContentType content_type(const Content& c);

struct FramedContent {
  Bytes group_id;
  uint64_t epoch = 0;
  Sender sender;
  Bytes authenticated_data;
  Content content;
  bool operator==(const FramedContent&) const = default;
};

struct FramedContentAuthData {
  Bytes signature;
  Bytes confirmation_tag;  // commits only
  bool operator==(const FramedContentAuthData&) const = default;
};

struct PublicMessage {
  FramedContent content;
  FramedContentAuthData auth;
  Bytes membership_tag;  // member senders only
  bool operator==(const PublicMessage&) const = default;
};

struct PrivateMessage {
  Bytes group_id;
  uint64_t epoch = 0;
  ContentType content_type = ContentType::kApplication;
  Bytes authenticated_data;
  Bytes encrypted_sender_data;
  Bytes ciphertext;
  bool operator==(const PrivateMessage&) const = default;
};

struct GroupInfo {
  GroupContext group_context;
  std::vector<Extension> extensions;
  Bytes confirmation_tag;
  // Leaf index of the member whose signature key verifies `signature`.
  uint32_t signer = 0;
  Bytes signature;
  bool operator==(const GroupInfo&) const = default;
};

struct EncryptedGroupSecrets {
  Bytes new_member;
  HpkeCiphertextWire encrypted_group_secrets;
  bool operator==(const EncryptedGroupSecrets&) const = default;
};

struct Welcome {
  uint16_t cipher_suite = 1;
  std::vector<EncryptedGroupSecrets> secrets;
  Bytes encrypted_group_info;
  bool operator==(const Welcome&) const = default;
};

struct GroupSecrets {
  Bytes joiner_secret;
  std::optional<Bytes> path_secret;
  std::vector<PreSharedKeyId> psks;
  bool operator==(const GroupSecrets&) const = default;
};

struct MlsMessage {
  uint16_t version = 1;
  std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> body;
  // Relies on the alternatives standing in the order of the WireFormat numbers: a Welcome has
  // index 2 and gives 3, kWelcome. Reordering the variant would silently change the number.
  WireFormat wire_format() const { return static_cast<WireFormat>(body.index() + 1); }
  bool operator==(const MlsMessage&) const = default;
};

// A ratchet tree as sent in the ratchet_tree extension: one optional node per
// tree position, trailing blanks left out.
struct RatchetTreeWire {
  // Position x holds a leaf when x is even and a parent when it is odd; a blank is nullopt. Blanks
  // between nodes must stay, as dropping one would shift the nodes behind it.
  std::vector<std::optional<Node>> nodes;
  bool operator==(const RatchetTreeWire&) const = default;
};

// A LeafNode argument matches its own overload exactly, ahead of the Node one that needs a
// conversion, so the static type at the call picks the encoding. The macro is undefined after the
// list to keep it from includers.
#define HV_MLS_CODEC(T)                  \
  void encode(ByteWriter& w, const T& v); \
  bool decode(ByteReader& r, T& v);
HV_MLS_CODEC(Extension)
HV_MLS_CODEC(Credential)
HV_MLS_CODEC(Capabilities)
HV_MLS_CODEC(LeafNode)
HV_MLS_CODEC(ParentNode)
HV_MLS_CODEC(Node)
HV_MLS_CODEC(KeyPackage)
HV_MLS_CODEC(HpkeCiphertextWire)
HV_MLS_CODEC(UpdatePathNode)
HV_MLS_CODEC(UpdatePath)
HV_MLS_CODEC(PreSharedKeyId)
HV_MLS_CODEC(Proposal)
HV_MLS_CODEC(ProposalOrRef)
HV_MLS_CODEC(Commit)
HV_MLS_CODEC(GroupContext)
HV_MLS_CODEC(Sender)
HV_MLS_CODEC(FramedContent)
HV_MLS_CODEC(PublicMessage)
HV_MLS_CODEC(PrivateMessage)
HV_MLS_CODEC(GroupInfo)
HV_MLS_CODEC(EncryptedGroupSecrets)
HV_MLS_CODEC(Welcome)
HV_MLS_CODEC(GroupSecrets)
HV_MLS_CODEC(MlsMessage)
HV_MLS_CODEC(RatchetTreeWire)
#undef HV_MLS_CODEC

// The proposal bodies on their own (without the type), as in the vectors.
void encode_proposal_body(ByteWriter& w, const Proposal& p);
bool decode_proposal_body(ByteReader& r, ProposalType type, Proposal& p);

// The signed and hashed forms.
void encode_leaf_node_tbs(ByteWriter& w, const LeafNode& leaf, ByteSpan group_id,
                          uint32_t leaf_index);
// Takes the content type because the struct alone doesn't say whether a confirmation tag belongs
// to it; the decoder needs the same type to know whether to read one.
void encode_content_auth(ByteWriter& w, ContentType type, const FramedContentAuthData& auth);
bool decode_content_auth(ByteReader& r, ContentType type, FramedContentAuthData& auth);
void encode_content_body(ByteWriter& w, const Content& c);
bool decode_content_body(ByteReader& r, ContentType type, Content& c);
void encode_group_info_tbs(ByteWriter& w, const GroupInfo& gi);

}  // namespace hv::mls
