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

}  // namespace hv::mls::testing
