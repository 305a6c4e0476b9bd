/*
 * Makes sure a call is answered once, using reply_ as the record of what is owed: set while an
 * answer is due, null once it was given or the request was moved on.
 */
#include "desktop/bridge/core/request.h"

namespace hv::bridge {

Request::Request(std::shared_ptr<platform::ShellApp> shell, platform::CommandCall&& call,
                 platform::CommandResponder reply)
    : shell_(std::move(shell)), call_(std::move(call)), reply_(std::move(reply)) {}

// std::exchange nulls the source's handle for certain; a plain move need not, and the source's
// destructor could then answer too.
Request::Request(Request&& other) noexcept
    : shell_(std::move(other.shell_)), call_(std::move(other.call_)), reply_(std::exchange(other.reply_, nullptr)) {}

Request& Request::operator=(Request&& other) noexcept {
  if (this != &other) {
    // The call being overwritten would otherwise lose its answer.
    if (reply_) reply_(Unexpected(std::string(kNoAnswer)));
    shell_ = std::move(other.shell_);
    call_ = std::move(other.call_);
    reply_ = std::exchange(other.reply_, nullptr);
  }
  return *this;
}

Request::~Request() {
  if (reply_) reply_(Unexpected(std::string(kNoAnswer)));
}

std::optional<std::string_view> Request::header_text(std::string_view name) const {
  auto it = call_.headers.find(name);
  if (it == call_.headers.end()) return std::nullopt;
  // The view points into this request's headers and must not outlive them.
  return header_value_text(it->second);
}

void Request::answer(BodyResult result) {
  if (result.ok()) {
    answer_json_text(std::move(result).text());
  } else {
    const ErrorKind kind = result.kind();
    fail(FailureText(std::move(result).text(), kind));
  }
}

void Request::answer_json_text(std::string json_text) {
  if (!reply_) return;
  // Emptied before the call, so an answer attempted from inside the reply is dropped.
  auto reply = std::exchange(reply_, nullptr);
  reply(std::move(json_text));
}

void Request::fail(FailureText text) {
  if (!reply_) return;
  auto reply = std::exchange(reply_, nullptr);
  reply(Unexpected(std::move(text)));
}

}  // namespace hv::bridge
