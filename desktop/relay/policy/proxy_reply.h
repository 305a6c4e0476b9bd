// The reply head of an HTTP CONNECT proxy, read one byte at a time so that
// nothing after the blank line is consumed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::relay {

inline constexpr size_t kProxyHeadMaxLen = 4097;

// True once `head` ends with CR LF CR LF.
bool proxy_head_complete(std::string_view head);

// nullopt when the tunnel is open (second word "200"); otherwise the refusal
// "proxy refused: " and the head's first line without its line end.
std::optional<std::string> proxy_reply_refusal(std::string_view head);

}  // namespace hv::relay
