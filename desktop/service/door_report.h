// The Open Door abuse report: files the report about a member of the room,
// then uploads the last seconds of the room (the memory buffer's MP4 clip)
// to the upload slot the service offered, and sends the room's key evidence
// about that member. Only a report that is not filed fails the command; what
// became of the clip and of the evidence is one word each in the answer. The
// clip's bytes are overwritten before they are released. Blocks. [any]
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/failure_text.h"
#include "base/result.h"
#include "desktop/service/door_context.h"

namespace hv::service {

inline constexpr uint64_t kMaxClipLen = 26214400;
inline constexpr uint32_t kMaxClipSeconds = 30;

// "none", "not_accepted", "too_large", "sent", "too_late", "failed".
using ClipState = std::string_view;
// "none", "sent", "verified", "failed".
using EvidenceState = std::string_view;

struct UploadSlot {
  std::string path;  // "/session/api/door/reports/{id}/clip"
  std::vector<std::string> types;
  uint64_t max_bytes = kMaxClipLen;
  uint32_t seconds = kMaxClipSeconds;
  bool operator==(const UploadSlot&) const = default;
};

struct DoorReportArgs {
  std::string sid;
  std::string category;
  std::optional<std::string> note;
  std::optional<bool> block;
  std::optional<int64_t> uid;
};

// {"status", "body", "clip", "evidence"}, or "signed_out" (the stored token
// is forgotten), the body's refusal, or "The report was not sent: ...".
Result<nlohmann::json, FailureText> cmd_door_report(const DoorContext& ctx, const DoorReportArgs& args);

// The reply's "clip" slot when it sends back to the service's reports path with PUT.
std::optional<UploadSlot> door_upload_slot(const nlohmann::json& reply, const ApiClient& client);
// The path of an upload address on the service's own base, or none.
std::optional<std::string> upload_url_path(std::string_view address, const ApiClient& client);
// The entries "video/mp4" and "video/webm", in order, repeats kept.
std::vector<std::string> clip_types_filter(const nlohmann::json& types);
// PUT on the transfer agent; the status, whatever it is, or Network / Unexpected ("clip path", "clip").
Result<uint16_t, ApiError> door_clip_put(const ApiClient& client, const std::string& device_token,
                                         std::string_view path, std::string_view type, uint32_t seconds,
                                         ByteSpan clip);
// True when the service said the evidence checked out; 201 is success, any
// other status Answered; "rid" for a bad report id.
Result<bool, ApiError> door_report_evidence_post(const ApiClient& client, const std::string& device_token,
                                                 std::string_view report_id, const nlohmann::json& evidence);

}  // namespace hv::service
