// Names the calling thread ("hv-voice"): visible to the debugger and to the
// crash logger. Names longer than 15 bytes are cut for the operating system
// but kept whole for current_thread_name().
#pragma once

#include <string>

namespace hv {

void set_current_thread_name(const std::string& name);
// The name given by set_current_thread_name, "main" on the process's main
// thread when never set, "?" otherwise.
std::string current_thread_name();

}  // namespace hv
