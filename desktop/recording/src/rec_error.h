// Errors of the recording files. Every failure of a writer or of the repair is
// a std::error_code: the operating system's error passed up unchanged
// (std::system_category, e.g. ENOSPC for a full disk), or one of the few
// conditions below that have no system code.
#pragma once

#include <system_error>

namespace hv::recording {

enum class Error {
  kWriteZero = 1,  // "failed to write whole buffer": a write made no progress
  kInUse,          // the movie's index is locked by a writer that is still recording
  kTooLarge,       // a box of the movie would not fit its 32-bit size
};

const std::error_category& recording_category();
std::error_code make_error_code(Error e);

}  // namespace hv::recording

template <>
struct std::is_error_code_enum<hv::recording::Error> : std::true_type {};
