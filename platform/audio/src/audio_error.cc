/*
 * Turns audio enums into text. Neither switch has a default label, so a compiler that warns about
 * unhandled enumerators can point at a missing case, and a value outside the listed ones reaches
 * the return after the switch.
 */
#include "platform/audio/audio_device.h"

namespace hv::platform {

const char* sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::kF32: return "f32";
    case SampleFormat::kI16: return "i16";
    case SampleFormat::kI32: return "i32";
    case SampleFormat::kU8: return "u8";
  }
  return "unknown";
}

std::string AudioError::text() const {
  switch (kind) {
    case AudioErrorKind::kDeviceNotAvailable:
      return "The requested device is no longer available. For example, it has been unplugged.";
    case AudioErrorKind::kStreamTypeNotSupported:
      return "The requested stream type is not supported by the device.";
    case AudioErrorKind::kStreamConfigNotSupported:
      return "The requested stream configuration is not supported by the device.";
    case AudioErrorKind::kInvalidArgument:
      return "The requested device does not support this capability (invalid argument)";
    case AudioErrorKind::kStreamIdOverflow:
      return "Adding a new stream ID would cause an overflow";
    // Of the listed kinds only this one shows `description`; the others return a fixed sentence
    // and drop it.
    case AudioErrorKind::kBackendSpecific:
      return "A backend-specific error has occurred: " + description;
    case AudioErrorKind::kStartRefused:
      return "the device associated with the stream is no longer available";
  }
  // Reached only by a kind with no case above.
  return description;
}

}  // namespace hv::platform
