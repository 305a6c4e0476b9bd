/*
 * Reads JSON test vectors from the directory set at build time and converts their fields. Bad
 * input ends the test run by abort or exception instead of returning an error.
 */
#include "desktop/e2e/mls/tests/vectors.h"

#include <cstdio>
#include <cstdlib>

#include "base/encoding.h"
#include "base/file_io.h"

namespace hv::mls::testing {

nlohmann::json load_vectors(const std::string& name) {
  // HV_VECTORS_DIR must be defined by the build.
  const std::string path = std::string(HV_VECTORS_DIR) + "/mls/" + name;
  auto text = read_file(path, 64 << 20);
  if (!text) {
    std::fprintf(stderr, "missing vectors %s\n", path.c_str());
    std::abort();
  }
  return nlohmann::json::parse(text->begin(), text->end());
}

Bytes hex(const nlohmann::json& field) {
  auto b = hex_decode(field.get<std::string>());
  if (!b) std::abort();
  return *b;
}

uint64_t num(const nlohmann::json& field) {
  return field.is_string() ? std::stoull(field.get<std::string>()) : field.get<uint64_t>();
}

}  // namespace hv::mls::testing
