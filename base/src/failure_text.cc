/*
 * Keeps one table that ties each listed ErrorKind to a name and a text, and looks rows up by kind
 * or by text with a linear scan. A kind without a row gives empty views, and a text without a row
 * gives kNone.
 */
#include "base/failure_text.h"

namespace hv {
namespace {

constexpr ErrorKindRow kKinds[] = {
    {ErrorKind::kSignedOut, "signed_out", "signed_out"},
    {ErrorKind::kNoSession, "no_session", "not in a session"},
    {ErrorKind::kNetwork, "network", ""},
    {ErrorKind::kNotAnswering, "not_answering", ""},
    {ErrorKind::kTaskFailed, "task_failed", ""},
    {ErrorKind::kBlockedFile, "blocked_file",
     "This kind of file can't be sent here. Programs, installers and scripts are blocked."},
    {ErrorKind::kUploadRefused, "upload_refused", ""},
    {ErrorKind::kNoInvite, "no_invite", "That invite is no longer there."},
    {ErrorKind::kNoRequest, "no_request", "That request is no longer there."},
    {ErrorKind::kSessionEnded, "session_ended", "This session has ended."},
};

const ErrorKindRow* row_of(ErrorKind kind) {
  for (const ErrorKindRow& r : kKinds) {
    if (r.kind == kind) return &r;
  }
  return nullptr;
}

}  // namespace

std::span<const ErrorKindRow> error_kind_table() { return kKinds; }

std::string_view error_kind_name(ErrorKind kind) {
  const ErrorKindRow* r = row_of(kind);
  return r ? r->name : std::string_view();
}

std::string_view error_kind_text(ErrorKind kind) {
  const ErrorKindRow* r = row_of(kind);
  return r ? r->text : std::string_view();
}

ErrorKind error_kind_of_text(std::string_view text) {
  // Several rows have an empty text; without this test the scan would stop at the first of them
  // and return kNetwork.
  if (text.empty()) return ErrorKind::kNone;
  for (const ErrorKindRow& r : kKinds) {
    // The match is exact, so changing a text in the table also changes what maps back here.
    if (r.text == text) return r.kind;
  }
  return ErrorKind::kNone;
}

}  // namespace hv
