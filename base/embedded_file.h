// HV_EMBED_FILE(name, "path") copies a file into read-only data at build
// time, between the symbols name_begin and name_end (a zero byte follows,
// not counted). The build passes the path and rebuilds the source that uses
// it when the file changes. At file scope only; read with HV_EMBEDDED_BYTES.
#pragma once

#include <cstdint>
#include <span>

#define HV_EMBED_FILE(name, file)                                                          \
  __asm__(".section .rodata\n.balign 16\n.globl " #name "_begin\n" #name "_begin:\n.incbin \"" file \
          "\"\n.globl " #name "_end\n" #name "_end:\n.byte 0\n.previous\n");               \
  extern "C" const uint8_t name##_begin[], name##_end[]

#define HV_EMBEDDED_BYTES(name) (std::span<const uint8_t>(name##_begin, name##_end))
