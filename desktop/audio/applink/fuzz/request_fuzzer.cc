// Any request line gets a close, a watch hand-over or one reply line; a reply
// is one line, and a wrong secret never gets one.
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/audio/applink/applink.h"

namespace {

using namespace hv;
using namespace hv::applink;

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class Host final : public AppLinkHost {
 public:
  std::optional<AppLinkSignIn> sign_in() override { return AppLinkSignIn{"device-token", "Ann\n"}; }
  // The 0xff byte is not valid UTF-8, so a "state" request makes applink_reply_line() write text
  // that it has to repair instead of throwing on.
  std::optional<AppLinkSession> current_session() override { return AppLinkSession{"S1", "\xff title"}; }
  Result<nlohmann::json, service::ApiError> sessions_list(const std::string&) override {
    return nlohmann::json{{"user", nullptr}, {"sessions", nlohmann::json::array()}};
  }
  Result<service::JoinInfo, service::ApiError> session_token(const std::string&, std::string_view sid) override {
    // front() needs a non-empty sid. applink_client_session() calls this only after its
    // 22-character check, so an empty sid has already been answered with 400.
    if (sid.front() == 'x') return service::ApiError::answered(503);
    return service::JoinInfo{.token = "t"};
  }
  bool i_am_host() override { return true; }
  void send_transport(const AppLinkTransport& t) override {
    // applink_transport() may let through nothing outside these ranges; the negated comparison
    // also aborts on a bpm that is NaN.
    if (!(t.bpm >= 1 && t.bpm <= 999) || t.num < 1 || t.num > 32 || t.den < 1 || t.den > 32) std::abort();
  }
  std::shared_ptr<e2e::WatchHub> watch_hub() override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Host host;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const AppLinkAnswer answer = applink_answer(host, kSecret, line, Clock::TimePoint{});
  if (answer.kind == AppLinkAnswer::Kind::kReply) {
    // The line is parsed again here, independently of the answer, so a reply given without the
    // right secret aborts.
    const auto request = json_read(line);
    const JsonValue* secret = request ? request->find("secret") : nullptr;
    if (secret == nullptr || secret->text != kSecret) std::abort();
    if (answer.reply.empty() || answer.reply.back() != '\n' || answer.reply.find('\n') != answer.reply.size() - 1)
      std::abort();
  }
  // The report is process-wide, so it is cleared to keep one input from affecting the next.
  applink_plugin_report_reset();
  return 0;
}
