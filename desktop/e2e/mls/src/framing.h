// Signing, tagging and encrypting framed content: the signed form with its
// group context, the membership tag of public messages, and the two-layer
// encryption (sender data, then content) of private messages.
#pragma once

#include <optional>
#include <variant>

#include "base/random.h"
#include "desktop/e2e/mls/src/key_schedule.h"
#include "desktop/e2e/mls/messages.h"

namespace hv::mls {

// The bytes a sender signs; `context` is the current group context, included
// for member and new-member-commit senders.
Bytes framed_content_tbs(WireFormat wire_format, const FramedContent& content,
                         const GroupContext& context);
Bytes membership_tag(ByteSpan membership_key, const Bytes& tbs, const FramedContentAuthData& auth,
                     ContentType type);

// Encrypts signed content from a member into a private message.
std::optional<PrivateMessage> private_message_seal(const FramedContent& content,
                                                   const FramedContentAuthData& auth,
                                                   ByteSpan sender_data_secret,
                                                   SecretTree& secret_tree, Random& random);

struct OpenedContent {
  FramedContent content;
  FramedContentAuthData auth;
};
enum class OpenFailure { kUndecryptable, kOwnMessage };
// Decrypts a private message from another member than `own_leaf`; the
// signature is the caller's to verify.
std::variant<OpenedContent, OpenFailure> private_message_open(const PrivateMessage& message,
                                                              ByteSpan sender_data_secret,
                                                              SecretTree& secret_tree,
                                                              uint32_t n_leaves, uint32_t own_leaf);

}  // namespace hv::mls
