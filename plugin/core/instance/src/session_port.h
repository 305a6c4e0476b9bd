// The editor's port on the plug-in class: the snapshots and operations the
// root view reads and runs, forwarded to HalvernSession, its engine and its
// account manager. [main] only, like the editor.
#pragma once

#include "plugin/core/instance/halvern_session.h"
#include "plugin/service/session_link.h"
#include "plugin/ui/editor_handle.h"

namespace hv::plugin {

// Keeps the user interface apart from the plug-in class: the views see the abstract port, and
// nearly every call goes straight through without a cache, so a value read here is as fresh as its
// source.
class SessionPort final : public hui::PluginPort {
 public:
  // Both arguments are kept as references, so the plug-in and the clock must outlive the port.
  SessionPort(HalvernSession& plugin, const Clock& clock) : p_(plugin), clock_(clock) {}
  ~SessionPort() = default;

  const Clock& clock() const override { return clock_; }
  EngineStatus engineStatus() override { return p_.engineStatus(); }
  AccountState accountState() override { return p_.accountState(); }
  // Tells whether the client runs, which is not the same as being connected: it can be running
  // while it reconnects.
  bool engineJoined() override { return p_.engine().client().running.load(); }
  std::string currentSid() override { return p_.currentSid(); }
  // Holds a restored session that waits for the user to press Join; empty when the restore joined
  // at once.
  std::string savedSessionId() override { return p_.savedSessionId(); }
  std::string pastedLink() override { return p_.pastedLink(); }
  // Reading clears the reason, so a second call gives 0; a caller has to keep the value it got.
  int32_t takeEndedReason() override { return p_.takeEndedReason(); }
  std::string takeNotice() override { return p_.takeNotice(); }
  bool isStandaloneApp() const override { return p_.isStandaloneApp(); }
  bool isSending() const override { return p_.isSending(); }
  hui::ParamView param(int index) const override;
  double sampleRate() const override { return p_.sample_rate(); }
  // Relaxed loads are enough for the three counters below: each is a single number for display,
  // and no other data is read on the strength of it.
  int32_t inputChannels() const override { return p_.mInputChannels.load(std::memory_order_relaxed); }
  int32_t outputChannels() const override { return p_.mOutputChannels.load(std::memory_order_relaxed); }
  uint64_t monoSamples() const override { return p_.mMonoSamples.load(std::memory_order_relaxed); }

  // Takes a plain value, not a normalized one; it is snapped and clamped, so a bitrate of 255.5
  // becomes 256.
  void setParamFromUi(int index, double value) override { p_.setParamFromUi(index, value); }
  int hostQualityChoice() const override { return p_.hostQualityChoice(); }
  // Choices run from 0 to 3, where 3 is automatic; a number outside them, such as 9, ends up as 3.
  void applyQualityChoice(int choice) override { p_.applyQualityChoice(choice); }
  int bufferChoice() const override { return p_.bufferChoice(); }
  void applyBufferChoice(int choice) override { p_.applyBufferChoice(choice); }
  void playTestBeep() override { p_.playTestBeep(); }
  bool pasteLink(const std::string& text, std::string& error) override { return p_.pasteLink(text, error); }
  bool joinLink(const std::string& link, std::string& error) override { return p_.joinLink(link, error); }
  // An id that is not valid changes nothing. With `remember` the session enters the recent list,
  // which lets a later restore join it without asking.
  void joinSession(const std::string& sid, bool remember) override { p_.joinSession(sid, remember); }
  void leaveSession() override { p_.leaveSession(); }
  // Unlike leaveSession, this keeps the session id and drops just the in-session flag.
  void stopStream() override { p_.stopStream(); }
  std::vector<std::string> outputDevices() override { return p_.outputDevices(); }
  std::string currentOutputDevice() override { return p_.currentOutputDevice(); }
  void selectOutputDevice(const std::string& name) override { p_.selectOutputDevice(name); }
  std::string uiValue(const std::string& key, const std::string& fallback) override;
  void saveUiValue(const std::string& key, const std::string& value) override;

  void checkSignIn() override { p_.account().checkSignIn(); }
  void startPairing() override { p_.account().startPairing(); }
  void cancelPairing() override { p_.account().cancelPairing(); }
  void signOut() override { p_.account().signOut(); }
  void refreshSessions() override { p_.account().refreshSessions(); }
  void retryNow() override;
  void requestHost() override;
  void releaseHost() override;
  std::string serviceHost() const override { return p_.serviceHost(); }
  // Qualified so that the free function is called; the bare name would find this member and
  // recurse.
  std::string deviceName() const override { return plugin::deviceName(); }

 private:
  HalvernSession& p_;
  const Clock& clock_;
};

}  // namespace hv::plugin
