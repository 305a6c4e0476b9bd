// Loads the published interoperability vectors in place.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/bytes.h"

namespace hv::mls::testing {

// Aborts the test binary if the file is missing or not JSON.
nlohmann::json load_vectors(const std::string& name);
// A hex string field as bytes.
Bytes hex(const nlohmann::json& field);
// A number field, written as a number or as a decimal string.
uint64_t num(const nlohmann::json& field);
inline Bytes to_bytes(ByteSpan s) { return Bytes(s.begin(), s.end()); }

}  // namespace hv::mls::testing
