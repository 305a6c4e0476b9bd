// One command call as the dispatcher receives it: the name, the payload
// (JSON text, or raw bytes with the header map), the calling window, the
// shell's application handle and the reply handle. The request is moved
// into whichever frame or handler answers it; it answers exactly once: a
// second answer is dropped, and a request destroyed unanswered answers
// "no answer" so that no page waits for ever.
//
// Threads: made on the main thread; may be moved to and answered from any.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "desktop/bridge/core/body_result.h"
#include "platform/webview/shell.h"

namespace hv::bridge {

inline constexpr const char* kNoAnswer = "no answer";

class Request {
 public:
  Request(std::shared_ptr<platform::ShellApp> shell, platform::CommandCall&& call, platform::CommandResponder reply);
  Request(Request&& other) noexcept;
  Request& operator=(Request&&) noexcept;
  ~Request();

  const std::string& name() const { return call_.command; }
  // The label of the calling window, taken from the call.
  const std::string& window() const { return call_.window; }
  bool is_raw() const { return call_.raw.has_value(); }
  // The JSON text of a JSON payload ("" for raw bytes).
  std::string_view json_text() const { return is_raw() ? std::string_view() : call_.args_json; }
  // The bytes of a raw payload (empty for JSON).
  ByteSpan raw_bytes() const { return call_.raw ? ByteSpan(call_.raw->data(), call_.raw->size()) : ByteSpan(); }
  // A header's value as text; none when absent or when it holds a byte other
  // than the tab and 0x20 to 0x7E.
  std::optional<std::string_view> header_text(std::string_view name) const;
  // The values of several headers, each as header_text gives it, read in one
  // pass over the headers: values[i] is that of names[i].
  template <size_t N>
  std::array<std::optional<std::string_view>, N> header_texts(const std::array<std::string_view, N>& names) const {
    std::array<std::optional<std::string_view>, N> values;
    for (const auto& [name, value] : call_.headers) {
      for (size_t i = 0; i < N; ++i) {
        if (name == names[i]) values[i] = header_value_text(value);
      }
    }
    return values;
  }

  // The shell's application handle; never null.
  platform::ShellApp& shell() const { return *shell_; }
  const std::shared_ptr<platform::ShellApp>& shell_ptr() const { return shell_; }

  // Answers with a body's result; later answers are dropped.
  void answer(BodyResult result);
  void answer_json_text(std::string json_text);
  // The failure's text, with the kind it was made with (or the one its fixed text names).
  void fail(FailureText text);
  bool answered() const { return !reply_; }

 private:
  static std::optional<std::string_view> header_value_text(std::string_view value) {
    for (unsigned char c : value) {
      if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    }
    return value;
  }

  std::shared_ptr<platform::ShellApp> shell_;
  platform::CommandCall call_;
  platform::CommandResponder reply_;
};

}  // namespace hv::bridge
