// The three small records of the system's own inside the session's MLS group,
// each compact JSON: the group policy (group-context extension 0xF0B0), the
// per-leaf record with the member's signed ticket (leaf-node extension
// 0xF0B1) and the removal evidence in a commit's authenticated data. Writers
// give one exact form (no white space, keys in field order); readers take an
// object (keys in any order, unknown keys skipped, no key twice) or an array
// of the values in field order. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/e2e/src/e2e_error.h"
#include "desktop/e2e/mls/messages.h"

namespace hv::e2e {

inline constexpr uint16_t kExtHvPolicy = 0xF0B0;
inline constexpr uint16_t kExtHvLeaf = 0xF0B1;
inline constexpr size_t kHvPolicyMaxLen = 512;
inline constexpr size_t kHvLeafMaxLen = 2048;
inline constexpr size_t kHvLeafMaxApp = 32;
inline constexpr size_t kCommitAdMaxLen = 6144;
inline constexpr size_t kCommitAdMaxList = 4;

struct HvPolicy {
  uint32_t v = 2;
  std::string sid;
  uint32_t room_cap = 2;  // distinct users; written 2 to 32, read 1 to 32
  std::string e2e = "required";
  bool door = false;
  bool operator==(const HvPolicy&) const = default;
};

struct HvLeaf {
  std::string t;    // the member's ticket text as issued
  std::string app;  // at most 32 bytes
  uint32_t pr = 0;  // members this device removed for absence
  bool operator==(const HvLeaf&) const = default;
};

struct CommitAd {
  std::optional<std::string> stmt;  // a statement text naming removed members
  std::vector<std::string> rev;     // key-log texts revoking removed devices
  std::vector<uint32_t> pres;       // leaves removed for absence
  bool operator==(const CommitAd&) const = default;
};

// Reads the policy from a group context's extensions: rules "no hv_policy",
// malformed "hv_policy size" and "hv_policy", rules "hv_policy fields".
Result<HvPolicy, E2eError> hv_policy_read(const std::vector<mls::Extension>& context_extensions);
// Sets the policy into the extension list (replacing one of its type):
// malformed "policy" when it can't be written.
Result<std::vector<mls::Extension>, E2eError> hv_policy_write(const HvPolicy& policy,
                                                              std::vector<mls::Extension> extensions);

// Sets the leaf record into a leaf's extension list: malformed "hv_leaf size"
// (above 2048 bytes) or "hv_leaf" (not writable).
Result<std::vector<mls::Extension>, E2eError> leaf_extension_write(const HvLeaf& leaf,
                                                                   std::vector<mls::Extension> extensions);
// Reads a leaf's record: rules "leaf without hv_leaf", malformed "hv_leaf
// size" or "hv_leaf". The application text's length is the member table's check.
Result<HvLeaf, E2eError> leaf_extension_read(const std::vector<mls::Extension>& leaf_extensions);

// No bytes for the empty record (or one that can't be written); otherwise an
// object of the present fields.
Bytes commit_ad_encode(const CommitAd& ad);
// No bytes give the empty record; malformed "commit ad size", "commit ad",
// "commit ad lists".
Result<CommitAd, E2eError> commit_ad_read(ByteSpan data);

// The application text as a leaf carries it: at most 32 bytes, cut on a
// character boundary (and before any malformed byte).
std::string app_text_cut(std::string_view text);

}  // namespace hv::e2e
