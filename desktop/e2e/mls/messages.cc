/*
 * Converts MLS messages and their parts to and from wire bytes. Each encode writes fields in wire
 * order and its decode reads them back in the same order, so the two must change together.
 * Composite types call the functions of their parts, from MlsMessage down to single credentials
 * and extensions, and a tag read first decides which fields follow. Decoders return false at the
 * first bad field and may leave the target partly filled; encoders report a bad value by marking
 * the writer as failed. Signatures and tags are only carried here, not verified.
 */
#include "desktop/e2e/mls/messages.h"

#include "desktop/e2e/mls/src/codec.h"

namespace hv::mls {

// The wire value is the variant index plus one, so the first alternative is sent as 1. The
// alternatives must stay in the order of the ProposalType values, or proposals would go out under
// the wrong type.
ProposalType proposal_type(const Proposal& p) { return static_cast<ProposalType>(p.index() + 1); }

// Relies on the order of the variant's alternatives in the same way as proposal_type.
ContentType content_type(const Content& c) { return static_cast<ContentType>(c.index() + 1); }

void encode(ByteWriter& w, const Extension& v) {
  w.write_u16_be(v.type);
  write_opaque(w, v.data);
}
// Unknown extension types are accepted, since the data carries its own length and can be kept
// without being understood.
bool decode(ByteReader& r, Extension& v) { return r.read_u16_be(v.type) && read_opaque(r, v.data); }

void encode(ByteWriter& w, const Credential& v) {
  w.write_u16_be(v.type);
  if (v.type == kCredentialBasic) {
    write_opaque(w, v.identity);
  } else if (v.type == kCredentialX509) {
    encode(w, v.chain);
  } else {
    // The type has already been written at this point, so the output of a failed writer must be
    // thrown away.
    w.fail();
  }
}
bool decode(ByteReader& r, Credential& v) {
  if (!r.read_u16_be(v.type)) return false;
  if (v.type == kCredentialBasic) return read_opaque(r, v.identity);
  if (v.type == kCredentialX509) return decode(r, v.chain);
  return false;  // other credential types carry no length, so they can't be skipped
}

void encode(ByteWriter& w, const Capabilities& v) {
  encode(w, v.versions);
  encode(w, v.cipher_suites);
  encode(w, v.extensions);
  encode(w, v.proposals);
  encode(w, v.credentials);
}
bool decode(ByteReader& r, Capabilities& v) {
  return decode(r, v.versions) && decode(r, v.cipher_suites) && decode(r, v.extensions) &&
         decode(r, v.proposals) && decode(r, v.credentials);
}

namespace {

// Writes all of a leaf except its signature. Both the wire form and the signed form are built on
// it, so the signed fields match the sent ones byte for byte.
void encode_leaf_core(ByteWriter& w, const LeafNode& v) {
  write_opaque(w, v.encryption_key);
  write_opaque(w, v.signature_key);
  encode(w, v.credential);
  encode(w, v.capabilities);
  w.write_u8(static_cast<uint8_t>(v.source));
  switch (v.source) {
    case LeafNodeSource::kKeyPackage:
      w.write_u64_be(v.lifetime.not_before);
      w.write_u64_be(v.lifetime.not_after);
      break;
    // An update leaf has no extra fields; the source byte alone marks it.
    case LeafNodeSource::kUpdate:
      break;
    case LeafNodeSource::kCommit:
      write_opaque(w, v.parent_hash);
      break;
    default:
      w.fail();
  }
  encode(w, v.extensions);
}

}  // namespace

void encode(ByteWriter& w, const LeafNode& v) {
  encode_leaf_core(w, v);
  write_opaque(w, v.signature);
}

// The source stays a raw byte until the switch has accepted it, and only then becomes an enum.
// Fields of the other sources are not reset: a leaf with source 2 keeps whatever lifetime and
// parent_hash v held before.
bool decode(ByteReader& r, LeafNode& v) {
  uint8_t source;
  if (!read_opaque(r, v.encryption_key) || !read_opaque(r, v.signature_key) ||
      !decode(r, v.credential) || !decode(r, v.capabilities) || !r.read_u8(source)) {
    return false;
  }
  switch (source) {
    case 1:
      if (!r.read_u64_be(v.lifetime.not_before) || !r.read_u64_be(v.lifetime.not_after)) return false;
      break;
    case 2:
      break;
    case 3:
      if (!read_opaque(r, v.parent_hash)) return false;
      break;
    default:
      return false;
  }
  v.source = static_cast<LeafNodeSource>(source);
  return decode(r, v.extensions) && read_opaque(r, v.signature);
}

void encode_leaf_node_tbs(ByteWriter& w, const LeafNode& leaf, ByteSpan group_id,
                          uint32_t leaf_index) {
  encode_leaf_core(w, leaf);
  // A key package is made before its group is known, so its signature can't cover a group or
  // position, and both arguments are ignored. For the other sources they tie the signature to one
  // place in one group.
  if (leaf.source != LeafNodeSource::kKeyPackage) {
    write_opaque(w, group_id);
    w.write_u32_be(leaf_index);
  }
}

void encode(ByteWriter& w, const ParentNode& v) {
  write_opaque(w, v.encryption_key);
  write_opaque(w, v.parent_hash);
  encode(w, v.unmerged_leaves);
}
bool decode(ByteReader& r, ParentNode& v) {
  return read_opaque(r, v.encryption_key) && read_opaque(r, v.parent_hash) &&
         decode(r, v.unmerged_leaves);
}

void encode(ByteWriter& w, const Node& v) {
  // The decoder expects 1 for a leaf and 2 for a parent, so LeafNode must stay the first
  // alternative of the variant.
  w.write_u8(static_cast<uint8_t>(v.index() + 1));
  std::visit([&](const auto& n) { encode(w, n); }, v);
}
// Decodes into a local and moves it over at the end, so v keeps its old value if the node is
// malformed.
bool decode(ByteReader& r, Node& v) {
  uint8_t type;
  if (!r.read_u8(type)) return false;
  if (type == 1) {
    LeafNode leaf;
    if (!decode(r, leaf)) return false;
    v = std::move(leaf);
    return true;
  }
  if (type == 2) {
    ParentNode parent;
    if (!decode(r, parent)) return false;
    v = std::move(parent);
    return true;
  }
  return false;
}

void encode(ByteWriter& w, const KeyPackage& v) {
  w.write_u16_be(v.version);
  w.write_u16_be(v.cipher_suite);
  write_opaque(w, v.init_key);
  encode(w, v.leaf_node);
  encode(w, v.extensions);
  // The signature comes last, after all the other fields of the key package.
  write_opaque(w, v.signature);
}
bool decode(ByteReader& r, KeyPackage& v) {
  return r.read_u16_be(v.version) && r.read_u16_be(v.cipher_suite) && read_opaque(r, v.init_key) &&
         decode(r, v.leaf_node) && decode(r, v.extensions) && read_opaque(r, v.signature);
}

void encode(ByteWriter& w, const HpkeCiphertextWire& v) {
  write_opaque(w, v.kem_output);
  write_opaque(w, v.ciphertext);
}
bool decode(ByteReader& r, HpkeCiphertextWire& v) {
  return read_opaque(r, v.kem_output) && read_opaque(r, v.ciphertext);
}

void encode(ByteWriter& w, const UpdatePathNode& v) {
  write_opaque(w, v.encryption_key);
  encode(w, v.encrypted_path_secret);
}
bool decode(ByteReader& r, UpdatePathNode& v) {
  return read_opaque(r, v.encryption_key) && decode(r, v.encrypted_path_secret);
}

void encode(ByteWriter& w, const UpdatePath& v) {
  encode(w, v.leaf_node);
  encode(w, v.nodes);
}
bool decode(ByteReader& r, UpdatePath& v) { return decode(r, v.leaf_node) && decode(r, v.nodes); }

// Type 1 carries just an id, while type 2 carries usage, group and epoch. The nonce follows in
// both cases.
void encode(ByteWriter& w, const PreSharedKeyId& v) {
  w.write_u8(v.psk_type);
  if (v.psk_type == 1) {
    write_opaque(w, v.psk_id);
  } else if (v.psk_type == 2) {
    w.write_u8(v.usage);
    write_opaque(w, v.psk_group_id);
    w.write_u64_be(v.psk_epoch);
  } else {
    w.fail();
  }
  write_opaque(w, v.psk_nonce);
}
bool decode(ByteReader& r, PreSharedKeyId& v) {
  if (!r.read_u8(v.psk_type)) return false;
  if (v.psk_type == 1) {
    if (!read_opaque(r, v.psk_id)) return false;
  } else if (v.psk_type == 2) {
    // The checks run left to right, so usage is read before its range is tested. Values outside 1
    // to 3 are refused before the group id is read.
    if (!r.read_u8(v.usage) || v.usage < 1 || v.usage > 3 || !read_opaque(r, v.psk_group_id) ||
        !r.read_u64_be(v.psk_epoch)) {
      return false;
    }
  } else {
    return false;
  }
  return read_opaque(r, v.psk_nonce);
}

// Writes the body without its type, so the reader has to know the type beforehand. encode for
// Proposal puts it in front.
void encode_proposal_body(ByteWriter& w, const Proposal& p) {
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Add>) {
          encode(w, b.key_package);
        } else if constexpr (std::is_same_v<T, Update>) {
          encode(w, b.leaf_node);
        } else if constexpr (std::is_same_v<T, Remove>) {
          w.write_u32_be(b.removed);
        } else if constexpr (std::is_same_v<T, PreSharedKey>) {
          encode(w, b.psk);
        } else if constexpr (std::is_same_v<T, ReInit>) {
          write_opaque(w, b.group_id);
          w.write_u16_be(b.version);
          w.write_u16_be(b.cipher_suite);
          encode(w, b.extensions);
        } else if constexpr (std::is_same_v<T, ExternalInit>) {
          write_opaque(w, b.kem_output);
        } else {
          // Catches whatever the branches above did not name, which is meant for
          // GroupContextExtensions. A new proposal type needs its own branch, or it lands here and
          // is sent as a bare extension list if it has such a member.
          encode(w, b.extensions);
        }
      },
      p);
}

// Each case fills a local and moves it into p only after a full decode, so a failure leaves p
// unchanged.
bool decode_proposal_body(ByteReader& r, ProposalType type, Proposal& p) {
  switch (type) {
    case ProposalType::kAdd: {
      Add b;
      if (!decode(r, b.key_package)) return false;
      p = std::move(b);
      return true;
    }
    case ProposalType::kUpdate: {
      Update b;
      if (!decode(r, b.leaf_node)) return false;
      p = std::move(b);
      return true;
    }
    case ProposalType::kRemove: {
      Remove b;
      if (!r.read_u32_be(b.removed)) return false;
      p = b;
      return true;
    }
    case ProposalType::kPsk: {
      PreSharedKey b;
      if (!decode(r, b.psk)) return false;
      p = std::move(b);
      return true;
    }
    case ProposalType::kReInit: {
      ReInit b;
      if (!read_opaque(r, b.group_id) || !r.read_u16_be(b.version) ||
          !r.read_u16_be(b.cipher_suite) || !decode(r, b.extensions)) {
        return false;
      }
      p = std::move(b);
      return true;
    }
    case ProposalType::kExternalInit: {
      ExternalInit b;
      if (!read_opaque(r, b.kem_output)) return false;
      p = std::move(b);
      return true;
    }
    case ProposalType::kGroupContextExtensions: {
      GroupContextExtensions b;
      if (!decode(r, b.extensions)) return false;
      p = std::move(b);
      return true;
    }
  }
  // Reached when type holds a number that matches none of the cases.
  return false;
}

void encode(ByteWriter& w, const Proposal& v) {
  w.write_u16_be(static_cast<uint16_t>(proposal_type(v)));
  encode_proposal_body(w, v);
}
bool decode(ByteReader& r, Proposal& v) {
  uint16_t type;
  // The range check must come before the cast. A proposal has no overall length, so type 8, say,
  // can't be skipped and makes the enclosing message fail as well.
  if (!r.read_u16_be(type) || type < 1 || type > 7) return false;
  return decode_proposal_body(r, static_cast<ProposalType>(type), v);
}

// Tag 1 means the proposal itself follows, tag 2 only a reference to one sent elsewhere.
void encode(ByteWriter& w, const ProposalOrRef& v) {
  if (const auto* p = std::get_if<Proposal>(&v)) {
    w.write_u8(1);
    encode(w, *p);
  } else {
    w.write_u8(2);
    write_opaque(w, std::get<ProposalRef>(v).ref);
  }
}
bool decode(ByteReader& r, ProposalOrRef& v) {
  uint8_t type;
  if (!r.read_u8(type)) return false;
  if (type == 1) {
    Proposal p;
    if (!decode(r, p)) return false;
    v = std::move(p);
    return true;
  }
  if (type == 2) {
    ProposalRef ref;
    if (!read_opaque(r, ref.ref)) return false;
    v = std::move(ref);
    return true;
  }
  return false;
}

void encode(ByteWriter& w, const Commit& v) {
  encode(w, v.proposals);
  encode(w, v.path);
}
bool decode(ByteReader& r, Commit& v) { return decode(r, v.proposals) && decode(r, v.path); }

// MLS mixes the encoded group context into the key schedule, so members must produce identical
// bytes here. A change in field order would give them different epoch secrets.
void encode(ByteWriter& w, const GroupContext& v) {
  w.write_u16_be(v.version);
  w.write_u16_be(v.cipher_suite);
  write_opaque(w, v.group_id);
  w.write_u64_be(v.epoch);
  write_opaque(w, v.tree_hash);
  write_opaque(w, v.confirmed_transcript_hash);
  encode(w, v.extensions);
}
bool decode(ByteReader& r, GroupContext& v) {
  return r.read_u16_be(v.version) && r.read_u16_be(v.cipher_suite) && read_opaque(r, v.group_id) &&
         r.read_u64_be(v.epoch) && read_opaque(r, v.tree_hash) &&
         read_opaque(r, v.confirmed_transcript_hash) && decode(r, v.extensions);
}

void encode(ByteWriter& w, const Sender& v) {
  w.write_u8(static_cast<uint8_t>(v.type));
  // The other sender types have no index, so theirs is dropped. A member with index 5 takes five
  // bytes: the type, then 00 00 00 05.
  if (v.type == SenderType::kMember || v.type == SenderType::kExternal) w.write_u32_be(v.index);
}
bool decode(ByteReader& r, Sender& v) {
  uint8_t type;
  if (!r.read_u8(type) || type < 1 || type > 4) return false;
  v.type = static_cast<SenderType>(type);
  // Cleared first, so a reused object doesn't keep an old index when the sender type carries none.
  v.index = 0;
  if (v.type == SenderType::kMember || v.type == SenderType::kExternal) return r.read_u32_be(v.index);
  return true;
}

void encode_content_body(ByteWriter& w, const Content& c) {
  if (const auto* app = std::get_if<Bytes>(&c)) {
    write_opaque(w, *app);
  } else if (const auto* p = std::get_if<Proposal>(&c)) {
    encode(w, *p);
  } else {
    // With the other two alternatives ruled out, the content must be a Commit.
    encode(w, std::get<Commit>(c));
  }
}

// The type is passed in and not read from the body, because the two can be stored apart: a
// PrivateMessage has its content type outside the ciphertext.
bool decode_content_body(ByteReader& r, ContentType type, Content& c) {
  switch (type) {
    case ContentType::kApplication: {
      Bytes b;
      if (!read_opaque(r, b)) return false;
      c = std::move(b);
      return true;
    }
    case ContentType::kProposal: {
      Proposal p;
      if (!decode(r, p)) return false;
      c = std::move(p);
      return true;
    }
    case ContentType::kCommit: {
      Commit commit;
      if (!decode(r, commit)) return false;
      c = std::move(commit);
      return true;
    }
  }
  return false;
}

void encode(ByteWriter& w, const FramedContent& v) {
  write_opaque(w, v.group_id);
  w.write_u64_be(v.epoch);
  encode(w, v.sender);
  write_opaque(w, v.authenticated_data);
  // The type is taken from the variant itself, so the tag and the body that follows can't
  // disagree.
  w.write_u8(static_cast<uint8_t>(content_type(v.content)));
  encode_content_body(w, v.content);
}
bool decode(ByteReader& r, FramedContent& v) {
  uint8_t type;
  // The && chain follows the wire order and stops at the first failure, so type is tested only
  // after it was read, and cast only once it is within 1 to 3.
  return read_opaque(r, v.group_id) && r.read_u64_be(v.epoch) && decode(r, v.sender) &&
         read_opaque(r, v.authenticated_data) && r.read_u8(type) && type >= 1 && type <= 3 &&
         decode_content_body(r, static_cast<ContentType>(type), v.content);
}

void encode_content_auth(ByteWriter& w, ContentType type, const FramedContentAuthData& auth) {
  write_opaque(w, auth.signature);
  // Only commits carry a confirmation tag. For other content a tag set in auth is left out without
  // an error.
  if (type == ContentType::kCommit) write_opaque(w, auth.confirmation_tag);
}
bool decode_content_auth(ByteReader& r, ContentType type, FramedContentAuthData& auth) {
  if (!read_opaque(r, auth.signature)) return false;
  // Removes a tag left from an earlier use, so that it ends up empty for anything but a commit.
  auth.confirmation_tag.clear();
  return type != ContentType::kCommit || read_opaque(r, auth.confirmation_tag);
}

void encode(ByteWriter& w, const PublicMessage& v) {
  encode(w, v.content);
  encode_content_auth(w, content_type(v.content.content), v.auth);
  // The membership tag is written only for senders inside the group; decode applies the same test
  // to know whether to expect one.
  if (v.content.sender.type == SenderType::kMember) write_opaque(w, v.membership_tag);
}
bool decode(ByteReader& r, PublicMessage& v) {
  // The content has to be decoded first, since its type decides whether a confirmation tag follows
  // and its sender whether a membership tag does.
  if (!decode(r, v.content) || !decode_content_auth(r, content_type(v.content.content), v.auth)) {
    return false;
  }
  v.membership_tag.clear();
  return v.content.sender.type != SenderType::kMember || read_opaque(r, v.membership_tag);
}

void encode(ByteWriter& w, const PrivateMessage& v) {
  write_opaque(w, v.group_id);
  w.write_u64_be(v.epoch);
  w.write_u8(static_cast<uint8_t>(v.content_type));
  write_opaque(w, v.authenticated_data);
  write_opaque(w, v.encrypted_sender_data);
  write_opaque(w, v.ciphertext);
}
bool decode(ByteReader& r, PrivateMessage& v) {
  uint8_t type;
  if (!read_opaque(r, v.group_id) || !r.read_u64_be(v.epoch) || !r.read_u8(type) || type < 1 ||
      type > 3) {
    return false;
  }
  // Cast only after the range check above, so content_type is always one of the three wire values
  // when decoding goes on.
  v.content_type = static_cast<ContentType>(type);
  return read_opaque(r, v.authenticated_data) && read_opaque(r, v.encrypted_sender_data) &&
         read_opaque(r, v.ciphertext);
}

// Covers everything but the signature. The wire form starts with these same bytes, so a new field
// added here is both signed and sent, but must also be added to decode.
void encode_group_info_tbs(ByteWriter& w, const GroupInfo& v) {
  encode(w, v.group_context);
  encode(w, v.extensions);
  write_opaque(w, v.confirmation_tag);
  w.write_u32_be(v.signer);
}

void encode(ByteWriter& w, const GroupInfo& v) {
  encode_group_info_tbs(w, v);
  write_opaque(w, v.signature);
}
bool decode(ByteReader& r, GroupInfo& v) {
  return decode(r, v.group_context) && decode(r, v.extensions) && read_opaque(r, v.confirmation_tag) &&
         r.read_u32_be(v.signer) && read_opaque(r, v.signature);
}

void encode(ByteWriter& w, const EncryptedGroupSecrets& v) {
  write_opaque(w, v.new_member);
  encode(w, v.encrypted_group_secrets);
}
bool decode(ByteReader& r, EncryptedGroupSecrets& v) {
  return read_opaque(r, v.new_member) && decode(r, v.encrypted_group_secrets);
}

void encode(ByteWriter& w, const Welcome& v) {
  w.write_u16_be(v.cipher_suite);
  encode(w, v.secrets);
  write_opaque(w, v.encrypted_group_info);
}
bool decode(ByteReader& r, Welcome& v) {
  return r.read_u16_be(v.cipher_suite) && decode(r, v.secrets) && read_opaque(r, v.encrypted_group_info);
}

// Carries the joiner_secret that EpochSecrets::derive computes. From it and the PSKs a new member
// can follow the rest of the schedule without the earlier init secret.
void encode(ByteWriter& w, const GroupSecrets& v) {
  write_opaque(w, v.joiner_secret);
  encode(w, v.path_secret);
  encode(w, v.psks);
}
bool decode(ByteReader& r, GroupSecrets& v) {
  return read_opaque(r, v.joiner_secret) && decode(r, v.path_secret) && decode(r, v.psks);
}

void encode(ByteWriter& w, const MlsMessage& v) {
  w.write_u16_be(v.version);
  // The wire format comes from the body, so it can't contradict what is written next.
  w.write_u16_be(static_cast<uint16_t>(v.wire_format()));
  std::visit([&](const auto& b) { encode(w, b); }, v.body);
}

// Accepts only version 1, then lets the wire format choose the body type. The body is replaced
// only after a full decode, though version may already have changed on failure. Bytes after the
// message stay unread in r, so a caller expecting exactly one message has to check for leftovers.
bool decode(ByteReader& r, MlsMessage& v) {
  uint16_t wire;
  if (!r.read_u16_be(v.version) || v.version != 1 || !r.read_u16_be(wire)) return false;
  // These numbers must match what wire_format() returns for each body type, or a message would not
  // survive a round trip.
  switch (wire) {
    case 1: { PublicMessage m; if (!decode(r, m)) return false; v.body = std::move(m); return true; }
    case 2: { PrivateMessage m; if (!decode(r, m)) return false; v.body = std::move(m); return true; }
    case 3: { Welcome m; if (!decode(r, m)) return false; v.body = std::move(m); return true; }
    case 4: { GroupInfo m; if (!decode(r, m)) return false; v.body = std::move(m); return true; }
    case 5: { KeyPackage m; if (!decode(r, m)) return false; v.body = std::move(m); return true; }
    default: return false;
  }
}

// Adds no header of its own; the bytes are those of the node list alone.
void encode(ByteWriter& w, const RatchetTreeWire& v) { encode(w, v.nodes); }
bool decode(ByteReader& r, RatchetTreeWire& v) { return decode(r, v.nodes); }

}  // namespace hv::mls
