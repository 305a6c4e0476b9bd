// The editor's readers of typed and built-in text on any bytes: the help
// reader never crashes and what it builds keeps its invariants (every
// category non-empty, every entry in exactly the category it names, indices
// in range), search and plain text run on it; the value boxes' number
// readers give only finite values in their parameter's range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <cmath>

#include "plugin/ui/src/help_document.h"
#include "plugin/ui/root_view.h"

using namespace hv::plugin::hui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view client : {"plugin", "app", ""}) {
    const HelpDocument doc = parseHelpDocument(text, client);
    size_t listed = 0;
    for (size_t c = 0; c < doc.categories.size(); ++c) {
      if (doc.categories[c].entries.empty()) std::abort();
      for (int32_t e : doc.categories[c].entries) {
        if (e < 0 || static_cast<size_t>(e) >= doc.entries.size()) std::abort();
        if (doc.entries[static_cast<size_t>(e)].category != static_cast<int32_t>(c)) std::abort();
        ++listed;
      }
    }
    if (listed != doc.entries.size()) std::abort();
    const size_t cut = size < 40 ? size : 40;
    for (int32_t i : searchHelp(doc, text.substr(0, cut), 200)) {
      if (i < 0 || static_cast<size_t>(i) >= doc.entries.size()) std::abort();
    }
  }
  (void)helpPlainText(text);
  if (const auto ms = readReserveMs(text); ms && !(*ms >= 100 && *ms <= 1500 && *ms == std::round(*ms))) std::abort();
  if (const auto db = readStreamDb(text); db && !(*db >= -60 && *db <= 6)) std::abort();
  return 0;
}
