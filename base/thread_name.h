// Names the calling thread ("hv-voice"): visible to the debugger and to the
// crash logger. Names longer than 15 bytes are cut for the operating system
// but kept whole for current_thread_name().
#pragma once

#include <cstddef>
#include <string>

namespace hv {

void set_current_thread_name(const std::string& name);
// The name given by set_current_thread_name, "main" on the process's main
// thread when never set, "?" otherwise.
std::string current_thread_name();
// The same name copied into `out` (NUL-terminated, cut to fit `cap`), for
// signal handlers: async-signal-safe, never allocates. Returns its length.
size_t current_thread_name_copy(char* out, size_t cap) noexcept;

}  // namespace hv
