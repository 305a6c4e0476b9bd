// The plug-in's diagnostics tick, run first in each poll step (from the
// host's idle handler or the account manager's worker, with the plug-in's
// lock held): at most every 2 s it notes channel changes, samples the engine
// while connected and, when a report is due and the instance is signed in
// with its own device token, starts its upload. Never waits for the network.
// Lock order: DiagState's lock, then the account manager's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "plugin/service/account_manager.h"
#include "plugin/service/src/diag_collector.h"
#include "plugin/service/engine_status.h"

namespace hv::plugin {

// What the plug-in keeps for the tick between calls.
struct DiagTickMemo {
  double lastTickMs = 0;  // steady clock
  int32_t reportedInputs = -1;
  int32_t reportedOutputs = -1;
};

struct DiagTickInputs {
  std::function<EngineStatus()> engineStatus;  // called only when the tick does its work
  int32_t inputs = 0;                          // the host's connected channels
  int32_t outputs = 0;
  double sampleRate = 0;
  int32_t buffer = 0;  // the "Buffer" parameter
  std::string_view sessionId;
  std::string_view version;
  // Called on the upload's thread after its status reached the collector.
  std::function<void(int32_t)> uploadDone;
};

void tickDiag(DiagTickMemo& memo, const std::shared_ptr<DiagState>& diag, AccountManager& account,
              const DiagTickInputs& in, const Clock& clock);

}  // namespace hv::plugin
