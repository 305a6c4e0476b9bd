// The diagnostics upload: one report body posted to "/session/api/diag" with
// the device token, on a thread of the account manager's, at most one at a
// time in the whole process (every plug-in instance in the host shares the
// mark). [any] thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "plugin/service/service_net.h"

namespace hv::plugin {

inline constexpr size_t kMaxDiagBody = 65536;

struct DiagUploadJob {
  ~DiagUploadJob();  // wipes the token
  std::string deviceToken;
  std::string base;
  std::string body;
  std::function<void(int32_t)> done;  // may be empty
  ServiceNet net;
};

// True while an upload of this process runs.
bool diagUploadInFlight();
// Sets the mark; false when it was already set.
bool claimDiagUpload();
// Clears the mark of an upload that could not start.
void releaseDiagUpload();
// The thread body: posts, calls `done` with the status, clears the mark, frees the job.
void diagUploadThread(std::unique_ptr<DiagUploadJob> job);
// The HTTP status of the post (2 s to connect, 2 s for the transfer), or 0 for
// none, an empty token or a body above 65536 bytes (no request then).
int32_t postDiagnostics(std::string_view base, std::string_view deviceToken, std::string_view body,
                        const ServiceNet& net = ServiceNet{});

}  // namespace hv::plugin
