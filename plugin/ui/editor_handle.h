// The plug-in's user interface: the open editor's handle, and the port
// through which the root view reads the plug-in's snapshots and runs its
// operations. The user interface sits below the plug-in class: it sees the
// class only through PluginPort, which the class's adapter implements (and
// tests fake). [main] only, the host's editor thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "plugin/service/account_manager.h"
#include "plugin/service/engine_status.h"
#include "plugin/service/session_link.h"

namespace hv::plugin::hui {

class HRoot;

// The plug-in's parameters as the interface reads them: the value, its range
// and default, and the parameter's own mapping to the normalised position.
struct ParamView {
  double value = 0;
  double min = 0;
  double max = 1;
  double defaultValue = 0;
  double step = 0;
  double toNormalized(double v) const { return max > min ? (v - min) / (max - min) : 0; }
  double fromNormalized(double n) const { return min + n * (max - min); }
};

// What the root view calls in its plug-in. Snapshots are copies taken under
// their owners' locks; operations return at once.
class PluginPort {
 public:
  enum Param : int { kMode = 0, kBuffer = 4, kStreamLevel = 5 };

  virtual const Clock& clock() const = 0;

  // Snapshots.
  virtual EngineStatus engineStatus() = 0;
  virtual AccountState accountState() = 0;
  // The session client's running flag: a session link or a listed session is active.
  virtual bool engineJoined() = 0;
  virtual std::string currentSid() = 0;
  virtual std::string savedSessionId() = 0;
  virtual std::string pastedLink() = 0;
  virtual int32_t takeEndedReason() = 0;
  virtual std::string takeNotice() = 0;
  virtual bool isStandaloneApp() const = 0;
  virtual bool isSending() const = 0;
  virtual ParamView param(int index) const = 0;
  // Audio facts the audio thread leaves: rate (0 or less unknown), the last
  // block's channel counts (-1 before one) and the identical-channels run.
  virtual double sampleRate() const = 0;
  virtual int32_t inputChannels() const = 0;
  virtual int32_t outputChannels() const = 0;
  virtual uint64_t monoSamples() const = 0;

  // Plug-in operations.
  virtual void setParamFromUi(int index, double value) = 0;
  virtual int hostQualityChoice() const = 0;
  virtual void applyQualityChoice(int choice) = 0;
  virtual int bufferChoice() const = 0;
  virtual void applyBufferChoice(int choice) = 0;
  virtual void playTestBeep() = 0;
  virtual bool pasteLink(const std::string& text, std::string& error) = 0;
  virtual bool joinLink(const std::string& link, std::string& error) = 0;
  virtual void joinSession(const std::string& sid, bool remember) = 0;
  virtual void leaveSession() = 0;
  virtual void stopStream() = 0;
  virtual std::vector<std::string> outputDevices() = 0;
  virtual std::string currentOutputDevice() = 0;
  virtual void selectOutputDevice(const std::string& name) = 0;
  // The per-user key/value file "ui.txt".
  virtual std::string uiValue(const std::string& key, const std::string& fallback) = 0;
  virtual void saveUiValue(const std::string& key, const std::string& value) = 0;

  // Account manager and session client operations.
  virtual void checkSignIn() = 0;
  virtual void startPairing() = 0;
  virtual void cancelPairing() = 0;
  virtual void signOut() = 0;
  virtual void refreshSessions() = 0;
  virtual void retryNow() = 0;
  virtual void requestHost() = 0;
  virtual void releaseHost() = 0;

  // The service's host name: the build's, or the test seam's.
  virtual std::string serviceHost() const = 0;
  // The computer's name as the service and the user see it.
  virtual std::string deviceName() const = 0;

 protected:
  ~PluginPort() = default;
};

// Held by the plug-in while its editor is open. The root view is owned by
// the editor (the kit's graphics context); the plug-in clears `root` before
// the editor goes, so no idle tick reaches a freed view.
struct EditorHandle {
  PluginPort* owner = nullptr;  // not owned
  HRoot* root = nullptr;        // not owned; none until the layout made it

  // Runs the root view's refresh; nothing without one.
  void redraw();
};

}  // namespace hv::plugin::hui
