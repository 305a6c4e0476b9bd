// The JSON reader: anything accepted writes out and reads back as the same
// value; refusing duplicates refuses nothing else; json_parse accepts exactly
// what the reader accepts.
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto kept = hv::json_read(text, {.duplicates = hv::JsonDuplicates::kKeep});
  const auto strict = hv::json_read(text);
  const auto tree = hv::json_parse(text);
  if (kept.ok() != tree.ok()) std::abort();
  if (!kept) {
    if (strict) std::abort();
    (void)kept.error().text();
    return 0;
  }
  if (strict ? !(*strict == *kept) : strict.error().kind != hv::JsonReadError::Kind::kDuplicateKey) std::abort();
  if (hv::json_tree(*kept) != *tree) std::abort();
  // A tree has no repeated keys, so its text passes the strict reader.
  const auto again = hv::json_read(hv::json_compact(*tree));
  if (!again || hv::json_tree(*again) != *tree) std::abort();
  return 0;
}
