/*
 * Gives the recorder's own failure conditions an error category, so that they travel as
 * std::error_code through the same returns as system errors.
 */
#include "desktop/recording/src/rec_error.h"

#include <string>

namespace hv::recording {
namespace {

class RecordingCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "recording"; }
  std::string message(int value) const override {
    switch (static_cast<Error>(value)) {
      case Error::kWriteZero: return "failed to write whole buffer";
      case Error::kInUse: return "the recording is still being written";
      case Error::kTooLarge: return "the movie box is too large";
    }
    return "unknown recording error";
  }
};

}  // namespace

const std::error_category& recording_category() {
  // Categories compare by address, so all codes must share this one object, built on first use.
  static const RecordingCategory category;
  return category;
}

std::error_code make_error_code(Error e) { return {static_cast<int>(e), recording_category()}; }

}  // namespace hv::recording
