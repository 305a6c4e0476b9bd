// What the end-to-end link of a session asks of the service, implemented by
// the shell over the session's handle on the service client: the end-to-end
// credentials of the last session-token reply, a fresh ticket, the current
// statement, and the report that the room removed a member. Every failure
// reaches the link as nothing. e2e_credentials is cheap; the other three
// block on the service and are called only from the link's refresh thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hv::e2e {

// The end-to-end part of a session-token reply.
struct E2eCredentials {
  std::optional<std::string> ticket;     // at most 2,048 characters
  std::optional<std::string> statement;  // at most 4,096 characters
  bool required = true;
  bool operator==(const E2eCredentials&) const = default;
};

class E2eServiceHooks {
 public:
  virtual ~E2eServiceHooks() = default;
  virtual std::optional<E2eCredentials> e2e_credentials() = 0;
  virtual std::optional<std::string> fetch_e2e_ticket() = 0;
  virtual std::optional<std::string> fetch_e2e_statement() = 0;
  virtual void report_removed(uint64_t uid, uint64_t epoch) = 0;
};

}  // namespace hv::e2e
