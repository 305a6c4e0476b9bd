// The embedded base glossary document (data/glossary.json), written into a
// source file by the build.
#pragma once

#include <string_view>

namespace hv::translate {

std::string_view base_glossary_json();

}  // namespace hv::translate
