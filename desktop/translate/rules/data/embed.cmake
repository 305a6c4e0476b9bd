# Writes INPUT into OUTPUT as a C++ byte array behind base_glossary_json().
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR byte_len "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Written by the build from ${INPUT}; do not edit.
#include \"desktop/translate/rules/src/base_glossary_data.h\"

namespace hv::translate {
namespace {
const unsigned char kData[${byte_len} + 1] = {
${bytes}0};
}  // namespace

std::string_view base_glossary_json() { return {reinterpret_cast<const char*>(kData), ${byte_len}}; }

}  // namespace hv::translate
")
