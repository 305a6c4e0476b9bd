/*
 * Keeps one member's view of an MLS group and moves it from epoch to epoch. All data sits in one
 * State, which create and join_external build from scratch. commit and process_commit prepare the
 * next epoch on a copy, so a failure leaves the current one as it was; our own commit waits as
 * pending until apply_pending_commit swaps it in, while a received one is swapped in once its
 * confirmation tag matches. seal and open use the current epoch's secret tree and advance it. Both
 * sides of a commit must change tree, context and secrets in the same order, or their tags differ.
 */
#include "desktop/e2e/mls/mls.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "desktop/e2e/mls/src/codec.h"
#include "desktop/e2e/mls/src/crypto.h"
#include "desktop/e2e/mls/src/framing.h"
#include "desktop/e2e/mls/src/hpke.h"
#include "desktop/e2e/mls/src/key_schedule.h"
#include "desktop/e2e/mls/src/ratchet_tree.h"
#include "desktop/e2e/mls/src/tree_math.h"
#include "desktop/e2e/mls/src/treekem.h"

namespace hv::mls {

namespace tm = tree_math;

// Copied as a whole by the Group copy operations, commit and process_commit, so a new member must
// be copyable and must hold for the next epoch or be reset there.
struct Group::State {
  ClientConfig config;
  Bytes signature_public;
  GroupContext context;
  RatchetTree tree;
  uint32_t own_leaf = 0;
  // Hash of the transcript up to and including the last confirmation tag; the next commit's
  // confirmed hash starts from it.
  Bytes interim_transcript_hash;
  Bytes confirmation_tag;
  EpochSecrets secrets;
  SecretTree secret_tree;
  // Private keys by node index, not leaf index. Holds our leaf's key and those of parents we know.
  NodeKeys keys;
  // The pending commit's bytes, the epoch it leads to and what it did.
  struct Pending {
    Bytes message;
    // Const because copies of a Group share this one object; apply_pending_commit therefore copies
    // it instead of moving it out.
    std::shared_ptr<const State> next;
    CommitInfo info;
  };
  std::optional<Pending> pending;
};

namespace {

using State = Group::State;
// Joiner and members export the init secret under this label, so a change on one side gives them
// different epochs.
constexpr std::string_view kExternalInitLabel = "MLS 1.0 external init secret";

// error_text uses the enum's numeric value as the index, so entries must stay in the order of
// Error and grow with it.
const char* const kErrorTexts[] = {
    "malformed", "unsupported", "wrong group", "wrong epoch", "bad signature", "bad tag",
    "invalid tree", "invalid proposal", "refused by hook", "decrypt failed", "own message",
    "no pending commit", "crypto",
};

Capabilities our_capabilities(const ClientConfig& config) {
  Capabilities c;
  c.versions = {kProtocolVersion};
  c.cipher_suites = {kCipherSuite};
  c.extensions = config.extension_types;
  c.credentials = {config.credential.type};
  return c;
}

std::vector<uint16_t> extension_types(const std::vector<Extension>& exts) {
  std::vector<uint16_t> out;
  for (const auto& e : exts) out.push_back(e.type);
  return out;
}

// Types {1, 2, 1} fail at the third entry; an empty list passes.
bool unique_types(const std::vector<Extension>& exts) {
  std::set<uint16_t> seen;
  for (const auto& e : exts) {
    if (!seen.insert(e.type).second) return false;
  }
  return true;
}

// An unset hook accepts every credential.
bool credential_ok(const ClientConfig& config, const Credential& c) {
  return !config.hooks.credential_ok || config.hooks.credential_ok(c);
}

// Leaves valid and acceptable (all of them, or only the one a commit
// changed), encryption and signature keys and identities unique.
std::optional<Error> check_leaves(const ClientConfig& config, const RatchetTree& tree,
                                  const GroupContext& context,
                                  std::optional<uint32_t> only_leaf = std::nullopt) {
  // Views into the tree's own keys (it outlives the sets); comparing views
  // also keeps GCC 12 from misreading the inlined vector <=> as an overread.
  std::set<std::string_view> enc_keys, sig_keys;
  std::set<std::string> identities;
  const auto ctx_types = extension_types(context.extensions);
  // Uniqueness concerns the whole tree, so the loop visits all leaves even when only_leaf limits
  // the validity checks to one.
  for (uint32_t i : tree.leaf_indices()) {
    const LeafNode& leaf = *tree.leaf(i);
    if (!only_leaf || *only_leaf == i) {
      if (!leaf_node_valid(leaf, context.group_id, i, ctx_types)) return Error::kInvalidTree;
      if (!credential_ok(config, leaf.credential)) return Error::kRefusedByHook;
    }
    if (config.hooks.identity) {
      // With the hook set, a leaf for which it returns no identity is refused just like a
      // duplicate.
      auto id = config.hooks.identity(leaf.credential);
      if (!id || !identities.insert(*id).second) return Error::kRefusedByHook;
    }
    if (!enc_keys.insert(as_chars(leaf.encryption_key)).second ||
        !sig_keys.insert(as_chars(leaf.signature_key)).second) {
      return Error::kInvalidTree;
    }
  }
  // Parents sit at odd node indices: four leaves make seven nodes, with parents at 1, 3 and 5.
  // Their keys go into the same set as the leaves' encryption keys, so a parent may not reuse a
  // leaf's key either.
  for (uint32_t x = 1; x < tree.n_nodes(); x += 2) {
    if (const ParentNode* p = tree.parent(x)) {
      if (!enc_keys.insert(as_chars(p->encryption_key)).second) return Error::kInvalidTree;
    }
  }
  return std::nullopt;
}

// Drops private keys of nodes that are blank or carry another public key now.
void prune_keys(const RatchetTree& tree, NodeKeys& keys) {
  for (auto it = keys.begin(); it != keys.end();) {
    const Bytes* pub = tree.encryption_key(it->first);
    // Deriving the public key again shows whether the stored private key still belongs to the node
    // after a path has replaced its key.
    if (!pub || x25519_public(it->second.span()) != *pub) {
      it = keys.erase(it);
    } else {
      ++it;
    }
  }
}

Bytes external_pub_data(const Bytes& pub) {
  Bytes out;
  ByteWriter w(out);
  write_opaque(w, pub);
  return out;
}

// Returns the first match as a pointer into exts, which must outlive it. Null means the type is
// absent.
const Extension* find_extension(const std::vector<Extension>& exts, uint16_t type) {
  for (const auto& e : exts) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

// The epoch after a commit: new context, secrets, tags and secret tree.
struct NextEpoch {
  GroupContext context;
  Bytes confirmed;
  EpochSecrets secrets;
  Bytes confirmation_tag;
};

// Computes the epoch without touching a State, so process_commit can compare tags before it
// installs anything. The content must already be signed, because the signature enters the
// transcript hash.
NextEpoch next_epoch(const GroupContext& provisional, ByteSpan interim, const FramedContent& content,
                     ByteSpan signature, ByteSpan init_secret, ByteSpan commit_secret) {
  NextEpoch n;
  n.context = provisional;
  // Must come before the context is encoded: the epoch secrets are derived from a context that
  // already contains the new transcript hash.
  n.context.confirmed_transcript_hash =
      confirmed_transcript_hash(interim, WireFormat::kPublicMessage, content, signature);
  const Bytes ctx_bytes = encode_to_bytes(n.context);
  const Bytes zeros(kHashLen, 0);
  n.secrets = EpochSecrets::derive(init_secret, commit_secret, zeros, ctx_bytes);
  n.confirmation_tag = hmac_sha256(n.secrets.confirmation_key.span(), n.context.confirmed_transcript_hash);
  return n;
}

// The state's tree must already be the new one, since the secret tree takes its size from it. Node
// keys are left to the caller.
void install_epoch(State& s, NextEpoch n) {
  s.context = std::move(n.context);
  s.confirmation_tag = std::move(n.confirmation_tag);
  // Reads the two fields just moved in, not n, whose values are gone by now.
  s.interim_transcript_hash = interim_transcript_hash(s.context.confirmed_transcript_hash, s.confirmation_tag);
  s.secrets = std::move(n.secrets);
  s.secret_tree = SecretTree(s.secrets.encryption_secret.span(), s.tree.n_leaves());
  s.pending.reset();
}

// Epoch 4 becomes 5; callers first refuse UINT64_MAX, which would wrap to 0. The tree must already
// carry the committer's path, because its hash goes in here. The transcript hash is still the old
// one, and path secrets are encrypted under this intermediate context.
GroupContext provisional_context(const GroupContext& current, const RatchetTree& tree) {
  GroupContext ctx = current;
  ++ctx.epoch;
  ctx.tree_hash = tree.tree_hash();
  return ctx;
}

// Leaves encryption key and signature unset for the caller. The source suits a leaf that arrives
// in a commit; create overrides it.
LeafNode our_leaf_template(const State& s, std::vector<Extension> extensions) {
  LeafNode leaf;
  leaf.signature_key = s.signature_public;
  leaf.credential = s.config.credential;
  leaf.capabilities = our_capabilities(s.config);
  leaf.source = LeafNodeSource::kCommit;
  leaf.extensions = std::move(extensions);
  return leaf;
}

// The encoder reports failure as an empty buffer, which becomes an error here.
Result<Bytes, Error> encode_message(MlsMessage m) {
  Bytes out = encode_to_bytes(m);
  if (out.empty()) return Error::kMalformed;
  return out;
}

}  // namespace

const char* error_text(Error e) { return kErrorTexts[static_cast<int>(e)]; }

Group::Group(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Copies the whole state, so later epochs and ratchet steps of one group do not show in the other.
// The source must not have been moved from, as its state_ is null then.
Group::Group(const Group& other) : state_(std::make_unique<State>(*other.state_)) {}
Group& Group::operator=(const Group& other) {
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}
Group::Group(Group&&) noexcept = default;
Group& Group::operator=(Group&&) noexcept = default;
Group::~Group() = default;

// The creator is the only member, at leaf 0 in epoch 0. Each external join adds one epoch, so a
// group with two such joins stands at epoch 2.
Result<Group, Error> Group::create(const ClientConfig& config, ByteSpan group_id,
                                   std::vector<Extension> context_extensions,
                                   std::vector<Extension> leaf_extensions, Random& random) {
  auto s = std::make_unique<State>();
  s->config = config;
  s->signature_public = ed25519_public(config.signing_seed.span());
  if (s->signature_public.empty()) return Error::kCrypto;
  if (!unique_types(context_extensions) || !unique_types(leaf_extensions)) return Error::kMalformed;
  if (!credential_ok(config, config.credential)) return Error::kRefusedByHook;

  KemKeyPair leaf_key = hpke_generate_key_pair(random);
  LeafNode leaf = our_leaf_template(*s, std::move(leaf_extensions));
  // No commit brought this leaf in, so it is marked as coming from a key package, which needs a
  // lifetime. The one set here spans the whole range.
  leaf.source = LeafNodeSource::kKeyPackage;
  leaf.lifetime = Lifetime{0, UINT64_MAX};
  leaf.encryption_key = leaf_key.public_key;
  Bytes tbs;
  ByteWriter w(tbs);
  // Signing comes after the other fields are set, because the signature covers them.
  encode_leaf_node_tbs(w, leaf, group_id, 0);
  leaf.signature = sign_with_label(config.signing_seed.span(), "LeafNodeTBS", tbs);
  if (!w.ok() || leaf.signature.empty()) return Error::kCrypto;
  s->tree.add_leaf(leaf);
  // Leaf 0 is also node 0, so the key can be filed under 0 directly.
  s->keys[0] = std::move(leaf_key.private_key);

  s->context.group_id.assign(group_id.begin(), group_id.end());
  s->context.extensions = std::move(context_extensions);
  s->context.tree_hash = s->tree.tree_hash();
  // Runs after the context extensions are in place, because leaves are validated against them.
  if (auto e = check_leaves(config, s->tree, s->context)) return *e;

  // There is no earlier epoch to inherit an init secret from, so the first one is random.
  SecretBytes init(kHashLen);
  random.fill(init.mutable_span());
  const Bytes zeros(kHashLen, 0);
  s->secrets = EpochSecrets::derive(init.span(), zeros, zeros, encode_to_bytes(s->context));
  // No commit has happened yet, so the confirmed transcript is empty, both for this tag and for
  // the interim hash below.
  s->confirmation_tag = hmac_sha256(s->secrets.confirmation_key.span(), {});
  s->interim_transcript_hash = interim_transcript_hash({}, s->confirmation_tag);
  s->secret_tree = SecretTree(s->secrets.encryption_secret.span(), s->tree.n_leaves());
  return Group(std::move(s));
}

// Carries the external public key and the full tree, so that join_external needs no other input
// about the group.
Result<Bytes, Error> Group::group_info() const {
  const State& s = *state_;
  GroupInfo gi;
  gi.group_context = s.context;
  // This key comes from the epoch's secrets, so a GroupInfo is good for joining only until the
  // members move to another epoch.
  gi.extensions.push_back(Extension{kExtExternalPub, external_pub_data(s.secrets.external_key_pair().public_key)});
  gi.extensions.push_back(Extension{kExtRatchetTree, encode_to_bytes(s.tree.to_wire())});
  gi.confirmation_tag = s.confirmation_tag;
  gi.signer = s.own_leaf;
  Bytes tbs;
  ByteWriter w(tbs);
  encode_group_info_tbs(w, gi);
  gi.signature = sign_with_label(s.config.signing_seed.span(), "GroupInfoTBS", tbs);
  if (!w.ok() || gi.signature.empty()) return Error::kCrypto;
  MlsMessage m;
  m.body = std::move(gi);
  return encode_message(std::move(m));
}

// Joins without a member's help: checks the GroupInfo, adds our leaf with a fresh path and returns
// the group already in the next epoch, along with the commit. The members get there only by
// processing that commit. If they commit something else first, they refuse it as the wrong epoch
// and the join has to start again from a new GroupInfo.
Result<ExternalJoin, Error> Group::join_external(const ClientConfig& config,
                                                 ByteSpan group_info_message,
                                                 std::vector<Extension> leaf_extensions,
                                                 std::optional<uint32_t> remove_leaf,
                                                 ByteSpan authenticated_data, Random& random) {
  auto decoded = decode_message(group_info_message);
  if (!decoded) return decoded.error();
  const GroupInfo* gi = std::get_if<GroupInfo>(&decoded->body);
  if (!gi) return Error::kUnsupported;
  const GroupContext& ctx = gi->group_context;
  if (ctx.version != kProtocolVersion || ctx.cipher_suite != kCipherSuite) return Error::kUnsupported;
  if (ctx.epoch == UINT64_MAX) return Error::kUnsupported;  // no next epoch to join into
  // Checked before the lookups below, which would otherwise silently take the first of two equal
  // types.
  if (!unique_types(gi->extensions) || !unique_types(ctx.extensions) || !unique_types(leaf_extensions)) {
    return Error::kMalformed;
  }
  const Extension* pub_ext = find_extension(gi->extensions, kExtExternalPub);
  const Extension* tree_ext = find_extension(gi->extensions, kExtRatchetTree);
  if (!pub_ext || !tree_ext) return Error::kUnsupported;
  Bytes external_pub;
  RatchetTreeWire wire;
  {
    ByteReader r(pub_ext->data);
    if (!read_opaque(r, external_pub) || !r.empty()) return Error::kMalformed;
  }
  if (!decode_exact(tree_ext->data, wire)) return Error::kMalformed;
  auto tree = RatchetTree::from_wire(wire);
  if (!tree) return Error::kMalformed;
  // The hash ties the tree, which travels as an extension, to the group context; the parent hashes
  // check how its nodes belong together.
  if (!equal_ct(tree->tree_hash(), ctx.tree_hash) || !tree->parent_hashes_valid()) return Error::kInvalidTree;
  // A joiner has not vetted any leaf before, so all are checked here. Later commits then need
  // validity checks only for the changed leaf.
  if (auto e = check_leaves(config, *tree, ctx)) return *e;
  const LeafNode* signer = tree->leaf(gi->signer);
  if (!signer) return Error::kInvalidTree;
  {
    Bytes tbs;
    ByteWriter w(tbs);
    encode_group_info_tbs(w, *gi);
    // The verification key comes from the tree, so this can only follow the tree checks.
    if (!w.ok() || !verify_with_label(signer->signature_key, "GroupInfoTBS", tbs, gi->signature)) {
      return Error::kBadSignature;
    }
  }

  auto s = std::make_unique<State>();
  s->config = config;
  s->signature_public = ed25519_public(config.signing_seed.span());
  if (s->signature_public.empty()) return Error::kCrypto;
  if (!credential_ok(config, config.credential)) return Error::kRefusedByHook;
  s->context = ctx;
  s->tree = std::move(*tree);
  // Members hold this same value from install_epoch, computed from the same hash and tag.
  const Bytes interim = interim_transcript_hash(ctx.confirmed_transcript_hash, gi->confirmation_tag);

  // The encapsulated key goes out in ExternalInit. Members recover the same exported secret with
  // the epoch's external private key, and it takes the place of the init secret that a joiner
  // cannot know.
  auto hpke = hpke_setup_base_s(external_pub, {}, random);
  if (!hpke) return Error::kCrypto;
  SecretBytes init_secret = hpke->context.export_secret(as_bytes(kExternalInitLabel), kHashLen);

  Commit commit;
  std::vector<Proposal> proposals;
  proposals.push_back(ExternalInit{hpke->enc});
  // Lets a client that lost its state replace its old leaf. The hook decides whether our
  // credential may succeed the old one.
  if (remove_leaf) {
    const LeafNode* old = s->tree.leaf(*remove_leaf);
    if (!old) return Error::kInvalidProposal;
    if (config.hooks.valid_successor && !config.hooks.valid_successor(old->credential, config.credential)) {
      return Error::kRefusedByHook;
    }
    proposals.push_back(Remove{*remove_leaf});
    // The removal must precede add_leaf, as in process_commit, so that both sides place the new
    // leaf in the same slot.
    s->tree.remove_leaf(*remove_leaf);
  }
  if (config.hooks.proposal_filter && !config.hooks.proposal_filter(true, proposals)) {
    return Error::kRefusedByHook;
  }
  for (auto& p : proposals) commit.proposals.push_back(std::move(p));

  LeafNode leaf = our_leaf_template(*s, std::move(leaf_extensions));
  leaf.encryption_key.assign(kKemKeyLen, 0);  // replaced by the path's fresh key
  // The leaf goes in before the path is created, because the path starts at its index.
  s->own_leaf = s->tree.add_leaf(leaf);
  auto created = treekem_create(s->tree, s->own_leaf, leaf, config.signing_seed.span(), ctx.group_id, random);
  if (!created) return Error::kCrypto;
  // Only our leaf is new, so only it needs validating; key and identity clashes are still sought
  // across the tree.
  if (auto e = check_leaves(config, s->tree, ctx, s->own_leaf)) return *e;
  // Taken after treekem_create so that the tree hash covers our new path.
  const GroupContext provisional = provisional_context(ctx, s->tree);
  if (!treekem_encrypt(s->tree, s->own_leaf, *created, encode_to_bytes(provisional), random)) {
    return Error::kCrypto;
  }
  // Copied only after encryption, so that the commit carries the path secrets encrypted for the
  // members.
  commit.path = created->path;

  FramedContent content;
  content.group_id = ctx.group_id;
  content.epoch = ctx.epoch;
  // The index means nothing for a joiner; members use the slot their own add_leaf returns.
  content.sender = Sender{SenderType::kNewMemberCommit, 0};
  content.authenticated_data.assign(authenticated_data.begin(), authenticated_data.end());
  content.content = std::move(commit);
  // Signed under the epoch being left, whose context the members still hold when they verify.
  const Bytes tbs = framed_content_tbs(WireFormat::kPublicMessage, content, ctx);
  // Gets no membership tag, since we do not have the epoch's membership key; process_commit asks
  // for one only from members.
  PublicMessage pm;
  pm.auth.signature = sign_with_label(config.signing_seed.span(), "FramedContentTBS", tbs);
  if (tbs.empty() || pm.auth.signature.empty()) return Error::kCrypto;

  NextEpoch n = next_epoch(provisional, interim, content, pm.auth.signature, init_secret.span(),
                           created->commit_secret.span());
  pm.auth.confirmation_tag = n.confirmation_tag;
  pm.content = std::move(content);
  // A joiner knows just the private keys of the path it created.
  s->keys = std::move(created->keys);
  install_epoch(*s, std::move(n));
  MlsMessage m;
  m.body = std::move(pm);
  auto bytes = encode_message(std::move(m));
  if (!bytes) return bytes.error();
  return ExternalJoin{Group(std::move(s)), std::move(*bytes)};
}

// Prepares a commit that removes the given leaves and refreshes our path. The group stays in its
// epoch until apply_pending_commit, so another member's commit can still win. Success replaces an
// earlier pending commit; an error leaves that one in place.
Result<Bytes, Error> Group::commit(const CommitParams& params, Random& random) {
  const State& cur = *state_;
  if (cur.context.epoch == UINT64_MAX) return Error::kUnsupported;
  auto next = std::make_shared<State>(cur);
  State& s = *next;
  // The copy brought any older pending commit along; dropping it keeps states from nesting.
  s.pending.reset();
  std::vector<Proposal> proposals;
  std::set<uint32_t> seen;
  for (uint32_t leaf : params.remove) {
    // Refuses our own leaf, blank leaves and repeats: with {1, 1} the second entry fails the
    // insert.
    if (leaf == cur.own_leaf || !cur.tree.leaf(leaf) || !seen.insert(leaf).second) {
      return Error::kInvalidProposal;
    }
    proposals.push_back(Remove{leaf});
  }
  if (cur.config.hooks.proposal_filter && !cur.config.hooks.proposal_filter(false, proposals)) {
    return Error::kRefusedByHook;
  }
  for (uint32_t leaf : params.remove) s.tree.remove_leaf(leaf);
  LeafNode leaf = *cur.tree.leaf(cur.own_leaf);
  // Nullopt keeps the current leaf extensions, while an empty list clears them.
  if (params.leaf_extensions) {
    if (!unique_types(*params.leaf_extensions)) return Error::kMalformed;
    leaf.extensions = *params.leaf_extensions;
  }
  // Capabilities and credential are taken afresh from the configuration, so each commit brings our
  // leaf in line with it.
  leaf.capabilities = our_capabilities(cur.config);
  leaf.credential = cur.config.credential;
  auto created = treekem_create(s.tree, cur.own_leaf, leaf, cur.config.signing_seed.span(),
                                cur.context.group_id, random);
  if (!created) return Error::kCrypto;
  if (auto e = check_leaves(cur.config, s.tree, cur.context, cur.own_leaf)) return *e;
  // Both the removals and our new path are in the tree by now, as they will be for receivers when
  // they compute this context.
  const GroupContext provisional = provisional_context(cur.context, s.tree);
  if (!treekem_encrypt(s.tree, cur.own_leaf, *created, encode_to_bytes(provisional), random)) {
    return Error::kCrypto;
  }
  Commit commit;
  for (auto& p : proposals) commit.proposals.push_back(std::move(p));
  commit.path = created->path;

  FramedContent content;
  content.group_id = cur.context.group_id;
  content.epoch = cur.context.epoch;
  content.sender = Sender{SenderType::kMember, cur.own_leaf};
  content.authenticated_data = params.authenticated_data;
  content.content = std::move(commit);
  const Bytes tbs = framed_content_tbs(WireFormat::kPublicMessage, content, cur.context);
  PublicMessage pm;
  pm.auth.signature = sign_with_label(cur.config.signing_seed.span(), "FramedContentTBS", tbs);
  if (tbs.empty() || pm.auth.signature.empty()) return Error::kCrypto;
  // A member's commit continues from the current epoch's init secret, so the new secrets depend on
  // the old epoch as well as on the path.
  NextEpoch n = next_epoch(provisional, cur.interim_transcript_hash, content, pm.auth.signature,
                           cur.secrets.init_secret.span(), created->commit_secret.span());
  pm.auth.confirmation_tag = n.confirmation_tag;
  // Comes after the confirmation tag is set, because the tag covers it, and uses the old epoch's
  // key, which receivers check with.
  pm.membership_tag = membership_tag(cur.secrets.membership_key.span(), tbs, pm.auth, ContentType::kCommit);

  CommitInfo info;
  info.committer = cur.own_leaf;
  info.authenticated_data = params.authenticated_data;
  info.removed = params.remove;
  info.epoch = n.context.epoch;
  // New path keys overwrite the old ones; pruning then drops keys of nodes that the removals
  // blanked.
  for (auto& [node, key] : created->keys) s.keys[node] = std::move(key);
  prune_keys(s.tree, s.keys);
  pm.content = std::move(content);
  install_epoch(s, std::move(n));

  MlsMessage m;
  m.body = std::move(pm);
  auto bytes = encode_message(std::move(m));
  if (!bytes) return bytes.error();
  // The only change to the live state, made once nothing can fail any more.
  state_->pending = State::Pending{*bytes, std::move(next), std::move(info)};
  return *bytes;
}

bool Group::has_pending_commit() const { return state_->pending.has_value(); }
// For a commit that was not accepted; the current epoch goes on unchanged.
void Group::clear_pending_commit() { state_->pending.reset(); }

Result<CommitInfo, Error> Group::apply_pending_commit() {
  if (!state_->pending) return Error::kNoPendingCommit;
  // Copied out first, because the pending record is destroyed along with the old state below.
  CommitInfo info = state_->pending->info;
  auto next = std::make_unique<State>(*state_->pending->next);
  state_ = std::move(next);
  return info;
}

// Checks and applies another member's or a joiner's commit. Work happens on a copy that replaces
// the state only at the end, so errors change nothing. Success also drops our own pending commit,
// which was built for the epoch just left.
Result<CommitInfo, Error> Group::process_commit(ByteSpan message) {
  const State& cur = *state_;
  auto decoded = decode_message(message);
  if (!decoded) return decoded.error();
  const PublicMessage* pm = std::get_if<PublicMessage>(&decoded->body);
  if (!pm) return Error::kUnsupported;
  const FramedContent& content = pm->content;
  if (!equal_ct(content.group_id, cur.context.group_id)) return Error::kWrongGroup;
  if (content.epoch != cur.context.epoch) return Error::kWrongEpoch;
  if (cur.context.epoch == UINT64_MAX) return Error::kUnsupported;
  const Commit* commit = std::get_if<Commit>(&content.content);
  if (!commit) return Error::kUnsupported;
  if (!commit->path) return Error::kUnsupported;  // every commit we accept refreshes a path
  const bool external = content.sender.type == SenderType::kNewMemberCommit;
  if (!external && content.sender.type != SenderType::kMember) return Error::kUnsupported;
  // Our own commits go through apply_pending_commit, which already holds the resulting state.
  if (!external && content.sender.index == cur.own_leaf) return Error::kOwnMessage;

  // A joiner has no leaf in the tree yet, so its signature is checked with the key in the path it
  // brings.
  const LeafNode* sender_leaf = external ? &commit->path->leaf_node : cur.tree.leaf(content.sender.index);
  if (!sender_leaf) return Error::kInvalidProposal;
  const Bytes tbs = framed_content_tbs(WireFormat::kPublicMessage, content, cur.context);
  if (tbs.empty() || !verify_with_label(sender_leaf->signature_key, "FramedContentTBS", tbs, pm->auth.signature)) {
    return Error::kBadSignature;
  }
  if (!external) {
    // Shows that the sender holds this epoch's membership key, which the signature alone does not.
    const Bytes tag = membership_tag(cur.secrets.membership_key.span(), tbs, pm->auth, ContentType::kCommit);
    if (!equal_ct(tag, pm->membership_tag)) return Error::kBadTag;
  }

  // Proposals: inline Remove for everyone, plus exactly one ExternalInit for joins.
  std::vector<Proposal> proposals;
  std::vector<uint32_t> removed;
  const ExternalInit* external_init = nullptr;
  for (const auto& por : commit->proposals) {
    const Proposal* p = std::get_if<Proposal>(&por);
    if (!p) return Error::kUnsupported;
    if (const auto* r = std::get_if<Remove>(p)) {
      // Looked up in the current tree, so a leaf named twice would pass the first test; the count
      // catches it.
      if (!cur.tree.leaf(r->removed) || std::count(removed.begin(), removed.end(), r->removed)) {
        return Error::kInvalidProposal;
      }
      // A member cannot remove the leaf whose path it is refreshing.
      if (!external && r->removed == content.sender.index) return Error::kInvalidProposal;
      removed.push_back(r->removed);
    } else if (const auto* ei = std::get_if<ExternalInit>(p); ei && external) {
      if (external_init) return Error::kInvalidProposal;
      external_init = ei;
    } else {
      return Error::kUnsupported;
    }
    proposals.push_back(*p);
  }
  // A join may replace one old leaf at most, and needs the init proposal to supply the new epoch's
  // init secret.
  if (external && (!external_init || removed.size() > 1)) return Error::kInvalidProposal;
  if (cur.config.hooks.proposal_filter && !cur.config.hooks.proposal_filter(external, proposals)) {
    return Error::kRefusedByHook;
  }
  // The same question join_external asks on the joiner's side: may this credential take over the
  // removed leaf?
  if (external && !removed.empty() && cur.config.hooks.valid_successor &&
      !cur.config.hooks.valid_successor(cur.tree.leaf(removed[0])->credential, sender_leaf->credential)) {
    return Error::kRefusedByHook;
  }

  CommitInfo info;
  info.external = external;
  info.authenticated_data = content.authenticated_data;
  info.removed = removed;
  info.epoch = cur.context.epoch + 1;
  auto next = std::make_unique<State>(cur);
  State& s = *next;
  s.pending.reset();
  for (uint32_t leaf : removed) s.tree.remove_leaf(leaf);
  uint32_t committer = content.sender.index;
  if (external) {
    // Overwrites the index from the message, which carries no leaf for joiners.
    committer = s.tree.add_leaf(commit->path->leaf_node);
  } else if (cur.config.hooks.valid_successor &&
             !cur.config.hooks.valid_successor(sender_leaf->credential, commit->path->leaf_node.credential)) {
    return Error::kRefusedByHook;
  }
  info.committer = committer;
  if (!treekem_merge(s.tree, committer, *commit->path)) return Error::kInvalidTree;
  // The path has replaced the committer's leaf, so its new keys, credential and identity are
  // checked against the whole tree.
  if (auto e = check_leaves(cur.config, s.tree, cur.context, committer)) return *e;
  if (external) {
    const LeafNode& l = commit->path->leaf_node;
    info.joiner = Member{committer, l.credential, l.signature_key, l.extensions};
  }
  // Removed: the path holds nothing for us, so the new epoch stays out of reach.
  if (std::count(removed.begin(), removed.end(), cur.own_leaf)) {
    // The info still reports the commit, but the group stays in the old epoch: state_ is not
    // replaced.
    info.removed_self = true;
    return info;
  }
  const GroupContext provisional = provisional_context(cur.context, s.tree);
  // Drops our keys for nodes that the path or the removals changed, so decryption starts only from
  // keys that match the new tree.
  prune_keys(s.tree, s.keys);
  auto commit_secret = treekem_decrypt(s.tree, committer, s.own_leaf, *commit->path,
                                       encode_to_bytes(provisional), s.keys);
  if (!commit_secret) return Error::kDecryptFailed;
  // Pruned again so that whatever decryption left in keys is matched against the tree too.
  prune_keys(s.tree, s.keys);

  SecretBytes init_secret;
  if (external) {
    // Taken from the current epoch, whose GroupInfo published the matching public key.
    const KemKeyPair kp = cur.secrets.external_key_pair();
    auto ctx = hpke_setup_base_r(external_init->kem_output, kp.private_key.span(), {});
    if (!ctx) return Error::kDecryptFailed;
    init_secret = ctx->export_secret(as_bytes(kExternalInitLabel), kHashLen);
  } else {
    init_secret = cur.secrets.init_secret;
  }
  NextEpoch n = next_epoch(provisional, cur.interim_transcript_hash, content, pm->auth.signature,
                           init_secret.span(), commit_secret->span());
  // A match shows that the committer derived the same context and secrets. Nothing of the new
  // epoch is live before this point.
  if (!equal_ct(n.confirmation_tag, pm->auth.confirmation_tag)) return Error::kBadTag;
  install_epoch(s, std::move(n));
  // Frees the old state, so cur must not be used after this line.
  state_ = std::move(next);
  return info;
}

// Signs and encrypts an application message in the current epoch. Each call uses up one generation
// of our application ratchet in the live state.
Result<Bytes, Error> Group::seal(ByteSpan plaintext, ByteSpan authenticated_data, Random& random) {
  State& s = *state_;
  FramedContent content;
  content.group_id = s.context.group_id;
  content.epoch = s.context.epoch;
  content.sender = Sender{SenderType::kMember, s.own_leaf};
  content.authenticated_data.assign(authenticated_data.begin(), authenticated_data.end());
  content.content = Bytes(plaintext.begin(), plaintext.end());
  FramedContentAuthData auth;
  // Signed as a private message, so the signature does not hold for the same content framed as
  // public.
  const Bytes tbs = framed_content_tbs(WireFormat::kPrivateMessage, content, s.context);
  auth.signature = sign_with_label(s.config.signing_seed.span(), "FramedContentTBS", tbs);
  if (tbs.empty() || auth.signature.empty()) return Error::kCrypto;
  auto pm = private_message_seal(content, auth, s.secrets.sender_data_secret.span(), s.secret_tree, random);
  // Clears our working copy of the plaintext before either outcome is returned.
  secure_wipe(std::get<Bytes>(content.content).data(), std::get<Bytes>(content.content).size());
  if (!pm) return Error::kCrypto;
  MlsMessage m;
  m.body = std::move(*pm);
  return encode_message(std::move(m));
}

// Decrypts first and verifies the signature second, because the sender's leaf is known only after
// decryption.
Result<OpenedMessage, Error> Group::open(ByteSpan message) {
  auto decoded = decode_message(message);
  if (!decoded) return decoded.error();
  const PrivateMessage* pm = std::get_if<PrivateMessage>(&decoded->body);
  if (!pm || pm->content_type != ContentType::kApplication) return Error::kUnsupported;
  // Work on a copy of the secret tree so that a forged message consumes no key.
  State& s = *state_;
  if (!equal_ct(pm->group_id, s.context.group_id)) return Error::kWrongGroup;
  if (pm->epoch != s.context.epoch) return Error::kWrongEpoch;
  SecretTree tree = s.secret_tree;
  auto result = private_message_open(*pm, s.secrets.sender_data_secret.span(), tree, s.tree.n_leaves(),
                                     s.own_leaf);
  if (const auto* failure = std::get_if<OpenFailure>(&result)) {
    return *failure == OpenFailure::kOwnMessage ? Error::kOwnMessage : Error::kDecryptFailed;
  }
  OpenedContent* opened = &std::get<OpenedContent>(result);
  const uint32_t sender = opened->content.sender.index;
  // The earlier bound covers only the range, so the index can still point at a blank leaf.
  const LeafNode* leaf = s.tree.leaf(sender);
  if (!leaf) return Error::kDecryptFailed;
  const Bytes tbs = framed_content_tbs(WireFormat::kPrivateMessage, opened->content, s.context);
  if (!verify_with_label(leaf->signature_key, "FramedContentTBS", tbs, opened->auth.signature)) {
    return Error::kBadSignature;
  }
  // Only from here do the message's keys count as used, after its signature has passed.
  s.secret_tree = std::move(tree);
  // The content type was checked as application above, so the body is held as Bytes.
  Bytes& data = std::get<Bytes>(opened->content.content);
  OpenedMessage out{sender, SecretBytes(data), pm->authenticated_data};
  secure_wipe(data.data(), data.size());
  return out;
}

uint64_t Group::epoch() const { return state_->context.epoch; }
// The reference ends when the state is replaced, as by process_commit or apply_pending_commit;
// context_extensions behaves alike.
const Bytes& Group::group_id() const { return state_->context.group_id; }
uint32_t Group::own_leaf() const { return state_->own_leaf; }
const std::vector<Extension>& Group::context_extensions() const { return state_->context.extensions; }

// Blank leaves are skipped, so positions and indices can differ: after leaf 1 of 0, 1 and 2 is
// removed, the second entry has index 2.
std::vector<Member> Group::members() const {
  std::vector<Member> out;
  for (uint32_t i : state_->tree.leaf_indices()) {
    const LeafNode& l = *state_->tree.leaf(i);
    out.push_back(Member{i, l.credential, l.signature_key, l.extensions});
  }
  return out;
}

SecretBytes Group::epoch_authenticator() const { return state_->secrets.epoch_authenticator; }

// Bound to the current epoch: the same label and context give another secret after the next
// commit.
SecretBytes Group::export_secret(std::string_view label, ByteSpan context, size_t len) const {
  return state_->secrets.exporter(label, context, len);
}

Result<MlsMessage, Error> decode_message(ByteSpan bytes) {
  MlsMessage m;
  if (!decode_exact(bytes, m)) return Error::kMalformed;
  return m;
}

// Reads the id without checking the message, which lets a caller find the group to hand it to.
// Other message kinds give nullopt.
std::optional<Bytes> message_group_id(const MlsMessage& message) {
  if (const auto* p = std::get_if<PublicMessage>(&message.body)) return p->content.group_id;
  if (const auto* p = std::get_if<PrivateMessage>(&message.body)) return p->group_id;
  if (const auto* g = std::get_if<GroupInfo>(&message.body)) return g->group_context.group_id;
  return std::nullopt;
}

// Only decodes and lists the tree in the GroupInfo. The signature, tree hash and leaf checks are
// made in join_external, so until then the list is just what the message claims.
Result<std::vector<Member>, Error> group_info_members(const GroupInfo& group_info) {
  const Extension* ext = find_extension(group_info.extensions, kExtRatchetTree);
  if (!ext) return Error::kUnsupported;
  RatchetTreeWire wire;
  if (!decode_exact(ext->data, wire)) return Error::kMalformed;
  auto tree = RatchetTree::from_wire(wire);
  if (!tree) return Error::kMalformed;
  std::vector<Member> out;
  for (uint32_t i : tree->leaf_indices()) {
    const LeafNode& l = *tree->leaf(i);
    out.push_back(Member{i, l.credential, l.signature_key, l.extensions});
  }
  return out;
}

}  // namespace hv::mls
