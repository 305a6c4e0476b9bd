#include "desktop/ui/ui_store.h"

#include <brotli/decode.h>

#include "desktop/ui/src/ui_store_data.h"

namespace hv::ui {
namespace {

const StoredEntry* entry(std::string_view path) {
  for (size_t i = 0; i < kNumStoredEntries; ++i) {
    if (kStoredEntries[i].path == path) return &kStoredEntries[i];
  }
  return nullptr;
}

StoredFile file_of(const StoredEntry& e) { return {e.path, e.content_type, e.size}; }

}  // namespace

std::optional<StoredFile> ui_store_find(std::string_view path) {
  const StoredEntry* e = entry(path);
  if (!e) return std::nullopt;
  return file_of(*e);
}

Result<Bytes, std::string> ui_store_read(std::string_view path) {
  const StoredEntry* e = entry(path);
  if (!e) return Unexpected(std::string("not found"));
  // One byte of room past the recorded size shows a stream that runs longer.
  Bytes out(size_t{e->size} + 1);
  size_t out_len = out.size();
  const BrotliDecoderResult r = BrotliDecoderDecompress(e->packed_len, e->packed, &out_len, out.data());
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_len != e->size) return Unexpected(std::string("damaged"));
  out.resize(out_len);
  return out;
}

std::vector<StoredFile> ui_store_list() {
  std::vector<StoredFile> out;
  out.reserve(kNumStoredEntries);
  for (size_t i = 0; i < kNumStoredEntries; ++i) out.push_back(file_of(kStoredEntries[i]));
  return out;
}

}  // namespace hv::ui
