/*
 * Runs the diagnostics of one plug-in instance from a regular tick. At most every 2 s it reads the
 * engine's status, notes changed channel counts, records a sample while connected and, when a
 * report is due, hands it to the account for upload. The upload's answer comes back through a
 * callback that updates the same collector under the same lock.
 */
#include "base/mutex.h"
#include "plugin/service/diag_tick.h"

#include <chrono>
#include <string>

namespace hv::plugin {

void tickDiag(DiagTickMemo& memo, const std::shared_ptr<DiagState>& diag, AccountManager& account,
              const DiagTickInputs& in, const Clock& clock) {
  const double now =
      double(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
  if (now - memo.lastTickMs < 2000) return;
  memo.lastTickMs = now;
  const EngineStatus status = in.engineStatus ? in.engineStatus() : EngineStatus{};
  const auto wallMs = int64_t(unix_ms(clock.wall_now()));

  MutexLock lock(diag->lock);
  DiagCollector& c = diag->collector;
  // Comes before the connection check, so changes made while disconnected are noted too.
  if (in.inputs != memo.reportedInputs || in.outputs != memo.reportedOutputs) {
    memo.reportedInputs = in.inputs;
    memo.reportedOutputs = in.outputs;
    c.addEvent("channels", "in " + std::to_string(in.inputs) + " out " + std::to_string(in.outputs), wallMs);
  }
  if (status.client.state != kConnected) return;
  c.record(status, in.inputs, in.outputs, in.sampleRate, in.buffer, wallMs);
  if (!c.due(now)) return;
  // Checked before buildReport(), which empties the queues: without a suitable sign-in the samples
  // stay held, up to their limit.
  const AccountState account_state = account.snapshot();
  if (account_state.state != SignInState::signedIn || account_state.viaApp) return;
  std::string body = c.buildReport(in.sessionId, in.version, platformName(), now);
  if (body.empty()) return;
  // The report is lost when its upload does not start.
  (void)account.uploadDiagnostics(std::move(body), [diag, done = in.uploadDone](int32_t httpStatus) {
    {
      // The callback's own copy of `diag` keeps the lock and collector alive until the upload
      // ends. The lock is released before `done` runs.
      MutexLock upload_lock(diag->lock);
      diag->collector.onUploadStatus(httpStatus);
    }
    if (done) done(httpStatus);
  });
}

}  // namespace hv::plugin
