// The generated table of stored interface files (ui_store_data.cc, written
// by build/build_store.mjs): each file's path, content type, size and its
// Brotli-compressed bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hv::ui {

struct StoredEntry {
  std::string_view path;
  std::string_view content_type;
  uint32_t size;
  const unsigned char* packed;
  size_t packed_len;
};

extern const StoredEntry kStoredEntries[];
extern const size_t kNumStoredEntries;

}  // namespace hv::ui
