/*
 * Answers a request to load a recogniser with a ModelError, so the caller gets an exception
 * instead of an object.
 */
#include "voice-translate/src/recognisers.h"

namespace hv::vt {

std::unique_ptr<OfflineAsr> offline_asr_load(const Runtime&, const std::string&, int) {
  throw ModelError("offline recogniser not available in this build");
}

std::unique_ptr<StreamingAsr> streaming_asr_load(const Runtime&, const std::string&, int) {
  throw ModelError("streaming recogniser not available in this build");
}

}  // namespace hv::vt
