/*
 * Reports an open-door room to the service and then offers two attachments, the buffered clip and
 * the evidence about the reported member. cmd_door_report posts the report first; door_upload_slot
 * turns a 200 reply into an UploadSlot whose path was checked and rebuilt by upload_url_path, and
 * upload_clip and send_evidence both work from that path. A failed attachment does not fail the
 * command: its outcome comes back as a word next to the status and body. Once taken, the clip is
 * wiped whether the report went out or not.
 */
#include "desktop/service/door_report.h"

#include <string.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "desktop/service/calls/http_transfer.h"
#include "desktop/service/calls/lenient_json.h"
#include "desktop/service/door_commands.h"

namespace hv::service {
namespace {

constexpr std::string_view kDoorReportLog = "HalvernSession::door";
constexpr std::string_view kReportsPath = "/session/api/door/reports/";
constexpr std::string_view kClipSuffix = "/clip";

// Accepts ASCII letters, digits, '-' and '_' only, with both length bounds included. Slashes, dots
// and percent signs fail, so an accepted id stays one path segment.
bool id_chars(std::string_view id, size_t min_len, size_t max_len) {
  if (id.size() < min_len || id.size() > max_len) return false;
  for (char c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

// Overwrites the clip so its bytes do not outlive the command in freed memory.
void wipe(std::optional<Bytes>& clip) {
  if (!clip) return;
  if (!clip->empty()) explicit_bzero(clip->data(), clip->size());
  clip.reset();
}

// Offers the clip as MP4 only: a slot whose types hold just video/webm gives not_accepted without
// a request, and a clip of exactly max_bytes still goes out.
ClipState upload_clip(const DoorContext& ctx, const std::string& token, const UploadSlot& slot, const Bytes& clip) {
  if (std::find(slot.types.begin(), slot.types.end(), "video/mp4") == slot.types.end()) return "not_accepted";
  if (clip.size() > slot.max_bytes) return "too_large";
  auto put = door_clip_put(*ctx.client, token, slot.path, "video/mp4", slot.seconds, clip);
  if (!put) {
    log_warn(kDoorReportLog, "report clip upload failed: {}", api_error_display(put.error(), ctx.client->service_host()));
    return "failed";
  }
  // 409 counts as sent just like 201. Like 410, it ends without a warning, while a status such as
  // 500 is logged and becomes failed.
  if (*put == 201 || *put == 409) return "sent";
  if (*put == 410) return "too_late";
  log_warn(kDoorReportLog, "report clip upload answered {}", *put);
  return "failed";
}

EvidenceState send_evidence(const DoorContext& ctx, const std::string& token, const UploadSlot& slot,
                            const nlohmann::json& evidence) {
  // Relies on slot.path having the shape upload_url_path builds, since cutting more than the view
  // holds is undefined. From /session/api/door/reports/abc123/clip the two cuts leave abc123.
  std::string_view id = slot.path;
  id.remove_prefix(kReportsPath.size());
  id.remove_suffix(kClipSuffix.size());
  auto posted = door_report_evidence_post(*ctx.client, token, id, evidence);
  if (!posted) {
    log_warn(kDoorReportLog, "report evidence upload failed: {}",
             api_error_display(posted.error(), ctx.client->service_host()));
    return "failed";
  }
  return *posted ? "verified" : "sent";
}

}  // namespace

Result<nlohmann::json, FailureText> cmd_door_report(const DoorContext& ctx, const DoorReportArgs& args) {
  auto token = ctx.device_token();
  // Checked before take_clip, so a signed-out call leaves the clip buffer alone.
  if (!token) return Unexpected(token.error());
  std::optional<Bytes> clip = ctx.clips ? ctx.clips->take_clip() : std::nullopt;
  // Only the reported member's evidence; without a member there is none to give.
  std::optional<nlohmann::json> evidence;
  // The sign test comes before the cast, because a negative uid would turn into a huge unsigned
  // one.
  if (args.uid && *args.uid > 0 && ctx.report_evidence) evidence = ctx.report_evidence(static_cast<uint64_t>(*args.uid));

  // An omitted block is sent as true, an omitted note as empty text and an omitted uid as null.
  const nlohmann::json report = {{"sid", args.sid},
                                 {"category", args.category},
                                 {"note", args.note.value_or("")},
                                 {"block", args.block.value_or(true)},
                                 {"uid", args.uid ? nlohmann::json(*args.uid) : nlohmann::json(nullptr)}};
  auto sent = door_api_send(*ctx.client, *token, "room_report", report);
  if (!sent) {
    wipe(clip);
    const ApiError& e = sent.error();
    if (e.kind == ApiError::Kind::kSignedOut) return Unexpected(forget_sign_in(ctx));
    if (e.kind == ApiError::Kind::kUnexpected) return Unexpected(e.text);
    const FailureText why = api_error_display(e, ctx.client->service_host());
    return Unexpected(FailureText("The report was not sent: " + why, why.kind));
  }
  ClipState clip_state = "none";
  EvidenceState evidence_state = "none";
  // Another status is still an answer, not an error: it is returned with both states left at none.
  if (sent->status == 200) {
    if (std::optional<UploadSlot> slot = door_upload_slot(sent->body, *ctx.client)) {
      if (clip) clip_state = upload_clip(ctx, *token, *slot, *clip);
      if (evidence) evidence_state = send_evidence(ctx, *token, *slot, *evidence);
    }
  }
  wipe(clip);
  log_info(kDoorReportLog, "open door report: status {}, clip {}, evidence {}", sent->status, clip_state, evidence_state);
  return nlohmann::json{{"status", sent->status},
                        {"body", std::move(sent->body)},
                        {"clip", clip_state},
                        {"evidence", evidence_state}};
}

std::optional<UploadSlot> door_upload_slot(const nlohmann::json& reply, const ApiClient& client) {
  const nlohmann::json* slot = member(reply, "clip");
  if (!slot || !slot->is_object()) return std::nullopt;
  const std::string* address = string_member(*slot, "upload_url");
  std::optional<std::string> path = address ? upload_url_path(*address, client) : std::nullopt;
  if (!path) return std::nullopt;
  if (const std::string* method = string_member(*slot, "method"); method && *method != "PUT") return std::nullopt;
  UploadSlot out{std::move(*path), {"video/webm", "video/mp4"}};
  // A types array replaces the default pair even when filtering leaves it empty, and upload_clip
  // then answers not_accepted.
  if (const nlohmann::json* types = array_member(*slot, "types")) out.types = clip_types_filter(*types);
  out.max_bytes = std::min(unsigned_member(*slot, "max_bytes").value_or(kMaxClipLen), kMaxClipLen);
  // Clamped in 64 bits before narrowing, so 4294967297 becomes kMaxClipSeconds instead of wrapping
  // to 1.
  out.seconds = static_cast<uint32_t>(
      std::min<uint64_t>(unsigned_member(*slot, "seconds").value_or(kMaxClipSeconds), kMaxClipSeconds));
  return out;
}

// Returns the path only, and only for an address under this client's own base; door_clip_put puts
// the base in front again.
std::optional<std::string> upload_url_path(std::string_view address, const ApiClient& client) {
  const std::string prefix = client.base() + std::string(kReportsPath);
  if (!address.starts_with(prefix) || !address.ends_with(kClipSuffix)) return std::nullopt;
  // Prefix and suffix can share a slash: an address ending in /reports/clip passes both tests
  // above, and the length subtraction below would wrap around.
  if (address.size() < prefix.size() + kClipSuffix.size()) return std::nullopt;
  const std::string_view id = address.substr(prefix.size(), address.size() - prefix.size() - kClipSuffix.size());
  if (!id_chars(id, 6, 64)) return std::nullopt;
  return std::string(kReportsPath) + std::string(id) + std::string(kClipSuffix);
}

std::vector<std::string> clip_types_filter(const nlohmann::json& types) {
  std::vector<std::string> out;
  if (!types.is_array()) return out;
  for (const auto& t : types) {
    if (t.is_string() && (t == "video/mp4" || t == "video/webm")) out.push_back(t.get<std::string>());
  }
  return out;
}

// Hands back whatever HTTP status arrived, so the caller must judge it; an error means bad
// arguments or no answer.
Result<uint16_t, ApiError> door_clip_put(const ApiClient& client, const std::string& device_token,
                                         std::string_view path, std::string_view type, uint32_t seconds,
                                         ByteSpan clip) {
  if (path.size() < 26 || !path.starts_with(kReportsPath) || !path.ends_with(kClipSuffix) ||
      path.find("..") != std::string_view::npos) {
    return ApiError::unexpected("clip path");
  }
  // An empty clip is refused here, which upload_clip reports as failed.
  if ((type != "video/webm" && type != "video/mp4") || clip.empty() || clip.size() > kMaxClipLen) {
    return ApiError::unexpected("clip");
  }
  HttpRequest req;
  req.method = "PUT";
  req.url = client.base() + std::string(path);
  req.headers = {"Content-Type: " + std::string(type), "Cache-Control: no-store",
                 "X-Clip-Seconds: " + std::to_string(std::min(seconds, kMaxClipSeconds)),
                 "Authorization: Bearer " + device_token};
  req.body_view = clip;
  HttpSink sink;
  sink.on_body = [](ByteSpan) { return true; };
  const HttpResult r = http_perform(client, Agent::kTransfer, req, sink);
  if (r.status == 0) return ApiError::network(r.error);
  return r.status;
}

Result<bool, ApiError> door_report_evidence_post(const ApiClient& client, const std::string& device_token,
                                                 std::string_view report_id, const nlohmann::json& evidence) {
  if (!id_chars(report_id, 1, 12)) return ApiError::unexpected("rid");
  nlohmann::json reply;
  auto status = api_request(client, "POST", std::string(kReportsPath) + std::string(report_id) + "/evidence",
                            &evidence, &device_token, reply, OnSignedOut::kKeepToken);
  if (!status) return Unexpected(status.error());
  // Any status but 201 is an error here, and a 201 without a boolean verified counts as not
  // verified.
  if (*status != 201) return ApiError::answered(*status);
  return bool_member(reply, "verified").value_or(false);
}

}  // namespace hv::service
