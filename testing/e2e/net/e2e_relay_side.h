// The relay double's end-to-end side over the in-memory E2eRelayDouble: the
// members' kind-11 control goes to it, and what it hands each member goes
// back as kind-11 media messages with source peer 0. Welcomes carry the
// relay's epoch once a group exists. The test's thread may read the records
// while the relay's network thread runs it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/e2e/e2e_relay_double.h"
#include "testing/relay/relay_double.h"

namespace hv::testing {

class E2eRelaySide final : public RelayE2eSide {
 public:
  void joined(uint32_t member, uint64_t uid) override;
  void left(uint32_t member) override;
  std::string welcome_object() override;
  std::vector<std::pair<uint32_t, Bytes>> control_from(uint32_t member, ByteSpan message) override;

  // The relay's epoch: that of the last GroupInfo or echoed commit.
  std::optional<uint64_t> epoch() const;
  std::vector<std::string> refusals() const;

 private:
  mutable std::mutex mu_;
  E2eRelayDouble relay_;
  std::map<uint32_t, uint32_t> peer_of_member_;
};

}  // namespace hv::testing
