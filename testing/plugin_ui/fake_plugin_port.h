// A scripted plug-in for the editor's tests: every snapshot and fact is a
// field the test sets, every operation is recorded by name (with its
// arguments) and changes nothing else unless a field says so. Time comes
// from a FakeClock. [main] only.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/service_domain.h"
#include "plugin/ui/editor_handle.h"
#include "testing/fake_clock.h"

namespace hv::testing {

// Reads come straight from public fields, and most operations only append a line to calls. A test
// therefore plays both sides: it sets a field to script what the editor sees, then reads calls to
// check what the editor asked for. The getters hand out copies, apart from clock, which returns a
// reference to fakeClock, so the port has to outlive whoever keeps it.
class FakePluginPort final : public plugin::hui::PluginPort {
 public:
  FakePluginPort();

  const Clock& clock() const override { return fakeClock; }
  plugin::EngineStatus engineStatus() override;
  plugin::AccountState accountState() override { return account; }
  bool engineJoined() override { return joined; }
  std::string currentSid() override { return sid; }
  std::string savedSessionId() override { return savedSid; }
  std::string pastedLink() override { return link; }
  // Reading consumes the reason: the field falls back to 0, so a second call returns 0 unless the
  // test has set a new one.
  int32_t takeEndedReason() override { return std::exchange(endedReason, 0); }
  std::string takeNotice() override { return std::exchange(notice, {}); }
  bool isStandaloneApp() const override { return standalone; }
  // Standalone never counts as sending; otherwise a kMode value of 0 does. The unchecked [] needs
  // params to keep its entries, whereas param throws on a bad index.
  bool isSending() const override { return !standalone && params[kMode].value == 0; }
  plugin::hui::ParamView param(int index) const override { return params.at(static_cast<size_t>(index)); }
  double sampleRate() const override { return rate; }
  int32_t inputChannels() const override { return inputs; }
  int32_t outputChannels() const override { return outputs; }
  uint64_t monoSamples() const override { return mono; }

  void setParamFromUi(int index, double value) override;
  int hostQualityChoice() const override { return qualityChoice; }
  // Does not touch qualityChoice, so hostQualityChoice keeps returning the old value until the
  // test sets the field itself. applyBufferChoice and bufferPreset behave alike.
  void applyQualityChoice(int choice) override { record("applyQualityChoice " + std::to_string(choice)); }
  int bufferChoice() const override { return bufferPreset; }
  void applyBufferChoice(int choice) override { record("applyBufferChoice " + std::to_string(choice)); }
  void playTestBeep() override { record("playTestBeep"); }
  bool pasteLink(const std::string& text, std::string& error) override;
  bool joinLink(const std::string& text, std::string& error) override;
  void joinSession(const std::string& id, bool remember) override;
  // Leaves sid, savedSid and joined as they are; the test clears them to show a finished session.
  void leaveSession() override { record("leaveSession"); }
  void stopStream() override { record("stopStream"); }
  std::vector<std::string> outputDevices() override { return devices; }
  std::string currentOutputDevice() override { return currentDevice; }
  // currentDevice stays as it was, so a test that wants the switch to show must assign it.
  void selectOutputDevice(const std::string& name) override { record("selectOutputDevice " + name); }
  std::string uiValue(const std::string& key, const std::string& fallback) override;
  void saveUiValue(const std::string& key, const std::string& value) override;

  void checkSignIn() override { record("checkSignIn"); }
  void startPairing() override { record("startPairing"); }
  void cancelPairing() override { record("cancelPairing"); }
  void signOut() override { record("signOut"); }
  void refreshSessions() override { record("refreshSessions"); }
  void retryNow() override { record("retryNow"); }
  void requestHost() override { record("requestHost"); }
  void releaseHost() override { record("releaseHost"); }
  std::string serviceHost() const override { return host; }
  std::string deviceName() const override { return computerName; }

  void record(std::string call) { calls.push_back(std::move(call)); }

  FakeClock fakeClock;
  plugin::EngineStatus status;  // handed out by engineStatus; its peaks reset after each
  plugin::AccountState account;
  bool joined = false;
  std::string sid;
  std::string savedSid;
  std::string link;
  int32_t endedReason = 0;
  std::string notice;
  bool standalone = false;
  std::vector<plugin::hui::ParamView> params;  // the plug-in's six, at their defaults
  double rate = 48000;
  int32_t inputs = 2;
  int32_t outputs = 2;
  uint64_t mono = 0;
  int qualityChoice = 3;
  int bufferPreset = 1;
  std::string pasteError;  // non-empty: pasteLink and joinLink fail with it
  bool joinRefused = false;  // joinLink fails without a text
  std::vector<std::string> devices;
  std::string currentDevice;
  // A missing key yields the caller's fallback, while a key saved with an empty value yields the
  // empty string.
  std::map<std::string, std::string> uiFile;
  // In call order, and growing until the test clears it. Reads such as uiValue are not logged.
  std::vector<std::string> calls;
  std::string host = std::string(kServiceDomain);
  std::string computerName = "Studio-PC";
};

}  // namespace hv::testing
