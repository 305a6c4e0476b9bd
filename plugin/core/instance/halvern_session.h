// HalvernSession: the DAW plug-in, one instance per track slot. It sends the
// host's stereo signal into a live session ("Send") or plays the session's
// stream into the track ("Receive"), through its SessionEngine; its
// AccountManager signs in and fetches join links; the kit (kit::Plugin)
// carries its six parameters, the state chunk and the host's calls, which
// the CLAP and VST3 layers make.
//
// Threads: ProcessBlock [audio] (atomics and the engine's rings only, no
// lock, no allocation); OnReset on the host's set-up call while it does not
// process; OnIdle, the editor and every user operation on the host's [main]
// thread; pollSession also on the account manager's worker.
// Lock order: mLock (recursive) first, then the engine's and the account
// manager's own locks; the class calls into both with mLock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/plugin_kit/plugin.h"
#include "plugin/core/engine/session_engine.h"
#include "plugin/service/account_manager.h"
#include "plugin/service/diag_tick.h"
#include "plugin/ui/editor_handle.h"

namespace hv::plugin {

inline constexpr char kPluginName[] = "Halvern Session";
inline constexpr char kPluginVendor[] = "Halvern";

enum ParamIndex : int { kMode = 0, kQuality, kOpusBitrate, kAutoQuality, kBuffer, kStreamLevel, kNumParams };

// What the host's layer builds an instance on; the shipped bundles use the
// defaults, the test flavours and tests the doubles.
struct InstanceInfo {
  EngineEnvironment engine;
  AccountEnv account;
  bool standalone = false;  // the kit's stand-alone wrapper; neither bundle
};

class SessionPort;

// The six parameters in their saved order.
std::vector<kit::Param> sessionParams(bool standalone);

class HalvernSession : public kit::Plugin {
 public:
  // Throws std::system_error when a thread cannot be made; the layers catch it.
  explicit HalvernSession(const InstanceInfo& info);
  ~HalvernSession() override;

  // Kit overrides.
  void ProcessBlock(float** inputs, float** outputs, int frames) noexcept override;
  void OnReset() override;
  void OnIdle() override;
  // OnIdle without the editor's refresh, for a layer's own timer thread:
  // an editor open meanwhile belongs to the host's main thread.
  void idleWithoutEditor();
  bool SerializeState(kit::Chunk& chunk) override;
  int UnserializeState(const kit::Chunk& chunk, int pos) override;
  void OnUIClose() override;

  // For the editor [main].
  bool joinLink(const std::string& link, std::string& error);
  void joinSession(const std::string& sid, bool remember);
  void leaveSession();
  void stopStream();
  int32_t takeEndedReason();
  std::string takeNotice();
  void setParamFromUi(int index, double value);
  int hostQualityChoice() const;
  void applyQualityChoice(int choice);
  int bufferChoice() const;
  void applyBufferChoice(int choice);
  void playTestBeep();
  bool pasteLink(const std::string& text, std::string& error);
  bool isSending() const;
  // No stand-alone application in this build: false in both bundles.
  bool isStandaloneApp() const { return standalone_; }
  std::vector<std::string> outputDevices() const { return {}; }
  std::string currentOutputDevice() const { return {}; }
  void selectOutputDevice(const std::string& /*name*/) {}
  // The kit's layout hook on the editor it made (a gui::Editor; null lays
  // out no view): a new handle, the scale range, resizer, tooltips and
  // fonts, the root view, the sign-in check and a first refresh.
  void layoutEditor(void* graphics);

  // What the editor reads, copies under mLock.
  std::string currentSid();
  std::string savedSessionId();
  std::string pastedLink();
  EngineStatus engineStatus() { return mEngine->status(); }
  AccountState accountState() const { return mAccount->snapshot(); }
  ClientState clientState() { return mEngine->client().snapshot(); }
  SessionEngine& engine() { return *mEngine; }
  AccountManager& account() { return *mAccount; }
  const hui::EditorHandle* editor() const { return mEditorView; }
  hui::PluginPort& uiPort();
  // The service's host name from the instance's network settings.
  const std::string& serviceHost() const { return serviceHost_; }

  // [audio] -1 until the first block.
  std::atomic<int32_t> mInputChannels{-1};
  std::atomic<int32_t> mOutputChannels{-1};
  std::atomic<uint64_t> mMonoSamples{0};

 private:
  void configureEngine();
  void pollSession();
  void tickDiag();
  void mixTestBeep(float* left, float* right, int frames) noexcept;
  EngineConfig configFromParams() const;

  const bool standalone_;
  const std::string serviceHost_;
  Clock& clock_;
  std::unique_ptr<SessionEngine> mEngine;
  std::unique_ptr<AccountManager> mAccount;
  std::string mSessionLink;
  bool mSignInChecked = false;
  int32_t mIdleTicks = 0;
  int32_t mSignInTicks = 0;

  std::recursive_mutex mLock;  // guards the members down to mEngineConfig
  std::string mAppSessionId;
  std::string mSessionId;
  std::string mPendingSessionId;
  bool mRejoinAsked = false;
  std::string mNotice;
  int32_t mEndedReason = 0;
  bool mJoined = false;
  EngineConfig mEngineConfig{1, 2, 320000, 1, 450};
  bool mEngineConfigValid = false;
  bool mClosing = false;  // set by the destructor; later poll steps do nothing

  std::shared_ptr<DiagState> mDiag;
  DiagTickMemo mDiagMemo;
  std::vector<float> mScratchL;
  std::vector<float> mScratchR;
  int32_t mScratchFrames = 0;
  float mLevelGain = 1.0f;
  float mLevelTarget = 1.0f;
  std::atomic<float> mLevelDb{0.0f};
  std::atomic<int32_t> mBeepRemaining{0};
  std::atomic<bool> mBeepRestart{false};  // set by playTestBeep [main]
  double mBeepPhase = 0;                   // [audio] only
  std::unique_ptr<SessionPort> mPort;  // the editor's view of this class
  std::unique_ptr<hui::EditorHandle> mEditor;
  hui::EditorHandle* mEditorView = nullptr;
};

}  // namespace hv::plugin
