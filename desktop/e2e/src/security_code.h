// Two views of one MLS epoch that members compare: the security code that
// people read to each other (15 digits in five groups of three) and, for the
// members' machine check, a 16-byte digest of the epoch authenticator and a
// 16-byte digest of the member table's leaves and keys.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "desktop/e2e/member_table.h"
#include "desktop/e2e/src/sframe_keys.h"

namespace hv::e2e {

// "ddd ddd ddd ddd ddd" from the epoch's MLS epoch authenticator.
std::string security_code_text(ByteSpan epoch_authenticator);
// SHA-256 over the label and the authenticator, first 16 bytes.
Digest16 epoch_authenticator(ByteSpan epoch_authenticator);
// SHA-256 over (leaf as 4 bytes big-endian, key) of every member, sorted by
// leaf then key, first 16 bytes; independent of the table's order.
Digest16 roster_digest(const std::vector<RoomMember>& table);

}  // namespace hv::e2e
