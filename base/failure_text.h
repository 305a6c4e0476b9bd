// The failures the interface's pages act on, by kind: retry, show sign-in,
// drop an invitation, start an upload anew. Each kind has the name a reply
// carries beside its text and, where the text never varies, that text: the
// one table of those words, which the libraries that refuse use. A page
// branches on the name; the text is only shown. Pure data, [any].
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace hv {

enum class ErrorKind : uint8_t {
  kNone,          // shown, nothing more
  kSignedOut,     // no sign-in is stored, or the service no longer takes it
  kNoSession,     // the command needs a session and none runs
  kNetwork,       // the service could not be reached
  kNotAnswering,  // a timed command's limit passed first
  kTaskFailed,    // a timed command's body failed
  kBlockedFile,   // the chat does not take this kind of file
  kUploadRefused, // the service refused an upload's chunk: the upload starts anew
  kNoInvite,      // the invitation is no longer there
  kNoRequest,     // the contact request is no longer there
  kSessionEnded,  // the session has ended
};

struct ErrorKindRow {
  ErrorKind kind;
  std::string_view name;  // as replies carry it
  std::string_view text;  // the text of every failure of the kind; empty where it varies
};

// Every kind but kNone.
std::span<const ErrorKindRow> error_kind_table();
// The row's name, "" for kNone.
std::string_view error_kind_name(ErrorKind kind);
// The row's fixed text, "" for a kind whose text varies.
std::string_view error_kind_text(ErrorKind kind);
// The kind whose fixed text is exactly `text`; kNone for any other text.
ErrorKind error_kind_of_text(std::string_view text);

// A failure's text as the page shows it, and the kind the page acts on. It
// is the text (a std::string), so that code which reads, compares or
// passes on the text does so unchanged; a text made without a kind takes
// the kind whose fixed text it is.
struct FailureText : std::string {
  FailureText() = default;
  FailureText(std::string text) : std::string(std::move(text)), kind(error_kind_of_text(*this)) {}  // NOLINT
  FailureText(const char* text) : FailureText(std::string(text)) {}                                  // NOLINT
  FailureText(std::string text, ErrorKind k) : std::string(std::move(text)), kind(k) {}
  // The kind's fixed text.
  static FailureText of(ErrorKind k) { return {std::string(error_kind_text(k)), k}; }

  ErrorKind kind = ErrorKind::kNone;
};

}  // namespace hv
