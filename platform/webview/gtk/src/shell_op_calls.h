// Runs one of the shell's own operations for the page of `window`, with its
// JSON arguments: the JSON answer, or the failure text. The grant is checked
// by the caller. [main]
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/webview/shell_ops.h"

namespace hv::platform::gtk {

struct ShellCore;
class GtkShellWindow;

Result<std::string, std::string> shell_op_call(ShellCore& core, GtkShellWindow& window, ShellOp op,
                                               std::string_view args_json);

}  // namespace hv::platform::gtk
