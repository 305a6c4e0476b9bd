// The interface files built into the program: pages, scripts, styles, the
// icon map, fonts, licences and the help text, each stored Brotli-compressed
// under its exact path ("/index.html", "/vendor/fonts/OFL-Inter.txt"). The
// store never reads the disk and knows no other path: no "..", no prefix
// matching, no override. [any]
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace hv::ui {

struct StoredFile {
  std::string_view path;
  std::string_view content_type;  // "text/html; charset=utf-8", "font/woff2", ...
  size_t size = 0;                // decompressed
};

// The file stored under exactly `path`, or none.
std::optional<StoredFile> ui_store_find(std::string_view path);
// The decompressed file: "not found" for a path not stored, "damaged" when
// the stored bytes do not decompress to exactly their recorded size.
Result<Bytes, std::string> ui_store_read(std::string_view path);
// Every stored file, in the store's order.
std::vector<StoredFile> ui_store_list();

}  // namespace hv::ui
