#include "help/help_text.h"

#include <cstddef>

// The assembler copies the generated help file into read-only data; CMake
// passes its path and rebuilds this file when it changes.
__asm__(".section .rodata\n.globl hv_help_text_begin\nhv_help_text_begin:\n.incbin \"" HV_HELP_FILE
        "\"\n.globl hv_help_text_end\nhv_help_text_end:\n.byte 0\n.previous\n");

extern "C" {
extern const char hv_help_text_begin[], hv_help_text_end[];
}

namespace hv::help {

std::string_view text() {
  return {hv_help_text_begin, static_cast<size_t>(hv_help_text_end - hv_help_text_begin)};
}

}  // namespace hv::help
