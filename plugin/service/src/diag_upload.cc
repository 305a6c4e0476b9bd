/*
 * Sends one diagnostics report on a thread of its own, with a process-wide flag that lets a single
 * upload run at a time. A caller claims the flag before starting the thread, and the thread gives
 * it back at its end.
 */
#include "plugin/service/diag_upload.h"

#include <atomic>

#include "base/secure_wipe.h"
#include "plugin/service/src/http_request.h"
#include "plugin/service/src/service_calls.h"

namespace hv::plugin {

using namespace std::chrono_literals;

namespace {

std::atomic<bool> gDiagInFlight{false};

}  // namespace

bool diagUploadInFlight() { return gDiagInFlight.load(); }

// exchange() returns the old value, so of several callers at once just one gets true.
bool claimDiagUpload() { return !gDiagInFlight.exchange(true); }

void releaseDiagUpload() { gDiagInFlight.store(false); }

DiagUploadJob::~DiagUploadJob() { secure_wipe(deviceToken.data(), deviceToken.size()); }

int32_t postDiagnostics(std::string_view base, std::string_view deviceToken, std::string_view body,
                        const ServiceNet& net) {
  // 0 stands for no HTTP answer, whether nothing was sent or the request failed.
  if (deviceToken.empty() || body.size() > kMaxDiagBody) return 0;
  const HttpResult r = httpRequest(base, "POST", "/session/api/diag", body, deviceToken, 2s, 2s, net);
  return r.error.empty() ? r.status : 0;
}

void diagUploadThread(std::unique_ptr<DiagUploadJob> job) {
  const std::string base = pinServiceBase(job->base, job->net.serviceHost);
  const int32_t status = postDiagnostics(base, job->deviceToken, job->body, job->net);
  if (job->done) job->done(status);
  // Released after `done`, so the next upload cannot be claimed before this status is handled.
  releaseDiagUpload();
  job.reset();
}

}  // namespace hv::plugin
