// EngineStatus: the plug-in engine's status snapshot, read by the idle
// handling, the user interface and the diagnostics. It lives here, below the
// engine, because the diagnostics of this library read it; the engine fills it.
#pragma once

#include <cstdint>
#include <string>

#include "plugin/service/session_client.h"

namespace hv::plugin {

struct EngineStatus {
  ClientState client;
  int32_t mode = 1;  // 0 Send, 1 Receive
  bool hosting = false;
  bool streaming = false;
  std::string codecLabel;
  double kbps = 0;
  double bufferMs = 0;
  int32_t targetMs = 0;
  double lossPct = 0;
  uint64_t concealed = 0;
  uint64_t rebuffers = 0;
  uint64_t catchUps = 0;
  uint64_t late = 0;
  uint64_t sendDrops = 0;
  uint64_t starved = 0;
  float peakLeft = 0;
  float peakRight = 0;
  bool e2e = false;
  bool keysReady = false;
  uint64_t sealed = 0;
  uint64_t delivered = 0;
  uint64_t notDelivered = 0;
  uint64_t verdictDropped = 0;
  uint64_t sealFailures = 0;
  uint64_t notHost = 0;
  uint64_t noKey = 0;
  uint64_t openFailed = 0;
  uint64_t queued = 0;
  double cryptoMicros = 0;
};

}  // namespace hv::plugin
