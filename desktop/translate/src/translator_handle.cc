/*
 * Bridges the session and the translator thread: TranslatorSender converts each session message
 * and posts it, and translator_spawn makes an inbox shared by the new thread and the handle that
 * will end it.
 */
#include "desktop/translate/src/translator_handle.h"

#include <system_error>

#include "base/thread_name.h"
#include "desktop/translate/src/translator.h"

namespace hv::translate {
namespace {

TranslatorMsg from_session(session::TranslatorMsg msg) {
  struct {
    TranslatorMsg operator()(session::TranslatorIdentity& m) { return Joined{m.me, m.conn}; }
    TranslatorMsg operator()(session::TranslatorMembers& m) { return Roster{std::move(m.peers)}; }
    TranslatorMsg operator()(session::MicBlock& m) {
      MicFrame f;
      // A block shorter than 960 samples leaves the tail at zero, and a longer one is cut.
      size_t n = std::min<size_t>(m.len, f.samples.size());
      std::copy_n(m.samples.begin(), n, f.samples.begin());
      f.mic_open = m.talk;
      return f;
    }
    TranslatorMsg operator()(session::DubEcho& m) { return DubEchoRatio{m.reduction_db}; }
    TranslatorMsg operator()(session::TranslatorAppData& m) { return AppData{m.sender, std::move(m.data)}; }
  } convert;
  return std::visit(convert, msg);
}

}  // namespace

bool TranslatorSender::send(session::TranslatorMsg msg) { return inbox_->post(from_session(std::move(msg))); }

TranslatorHandle::TranslatorHandle(std::shared_ptr<TranslatorInbox> inbox, std::thread thread)
    : inbox_(std::move(inbox)), thread_(std::move(thread)) {}

TranslatorHandle::~TranslatorHandle() {
  if (!inbox_) return;  // moved from
  (void)inbox_->post(Shutdown{});
  // Shutdown queues behind earlier messages, so those are handled before the thread ends and this
  // returns.
  if (thread_.joinable()) thread_.join();
  inbox_->close();
}

Result<TranslatorHandle, std::string> translator_spawn(TranslatorStart start) {
  auto inbox = std::make_shared<TranslatorInbox>();
  try {
    // The closure is mutable so that start can be moved on. It holds its own share of the inbox,
    // which stays valid whichever side ends last.
    std::thread thread([inbox, start = std::move(start)]() mutable {
      set_current_thread_name("hv-translate");
      translator_thread(std::move(start), inbox);
    });
    return TranslatorHandle(std::move(inbox), std::move(thread));
  } catch (const std::system_error&) {
    return Unexpected(std::string("translator thread"));
  }
}

}  // namespace hv::translate
