// The session id the tests use wherever any valid one will do (22 characters
// of the id alphabet); the service double lists and creates its one session
// under it.
#pragma once

#include <string>

namespace hv::testing {

inline const std::string kTestSid = "abcdefghijklmnopqrstuv";

}  // namespace hv::testing
