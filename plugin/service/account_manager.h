// The plug-in's sign-in: whether this instance is signed in and as whom, the
// account's session list, and the join link for the session the user picks.
// It prefers the desktop program (asked over the app link every 2 s); without
// it, it signs in with its own device token, stored in the keyring or got by
// device pairing with the service.
//
// Every network and keyring call runs on one worker thread the manager owns,
// started by the first request; requests only set flags and wake it, results
// copy fields. [any] thread for every method; none waits for the network. The
// change callback runs on the worker, once a round, without the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/credentials/credential_store.h"
#include "plugin/service/src/service_calls.h"
#include "plugin/service/service_net.h"

namespace hv::plugin {

// The label of the editor's sign-in button; the problem texts below that
// send the user to it name it by this label.
inline constexpr std::string_view kSignInLabel = "Sign in with Halvern";

enum class SignInState : int32_t { signedOut = 0, contacting = 1, waiting = 2, signedIn = 3 };

struct AccountState {
  SignInState state = SignInState::signedOut;
  std::string userCode;
  std::string verifyUrl;
  int32_t secondsLeft = 0;
  std::string userName;
  std::string userHandle;
  std::string status;
  bool statusIsError = false;
  bool expired = false;  // the service refused the device token
  std::vector<SessionEntry> sessions;
  bool sessionsLoaded = false;
  bool sessionsLoading = false;
  bool sessionsFailed = false;  // the last list request failed; the next answer clears it
  uint64_t sessionsVersion = 0;  // raised by every reset and every loaded list
  std::string selectedSid;
  bool joining = false;
  int64_t tokenExp = 0;  // seconds since 1970 of the last join token; 0 unknown
  std::string tokenStoreName;
  bool viaApp = false;  // signed in through the desktop program
  std::string appSid;
  std::string appTitle;
};

// "linux": the platform word sent to the service.
const char* platformName();

// What the manager reaches the outside through. The shipped plug-in uses
// the defaults; tests pass a FakeClock, a MemoryCredentialStore and the doubles' net.
struct AccountEnv {
  Clock* clock = &SystemClock::instance();
  platform::CredentialStore* keyring = nullptr;  // none: the system keyring
  ServiceNet net;
  std::chrono::milliseconds roundWait{200};  // the worker's longest wait between rounds
};

class AccountManager {
 public:
  struct Impl;

  // `client` "plugin" (asks the desktop program) or "app" (stand-alone, never
  // does); `base` is pinned to the built-in service base. Starts no thread.
  AccountManager(std::string client, std::string version, std::string platform, std::string base,
                 AccountEnv env = AccountEnv{});
  // Ends the network calls in flight, stops the worker and the diagnostics
  // upload and waits for both (a keyring call still running is waited for).
  ~AccountManager();
  AccountManager(const AccountManager&) = delete;
  AccountManager& operator=(const AccountManager&) = delete;

  // Requests.
  void checkSignIn();
  void startPairing();
  void cancelPairing();
  // Forgets the sign-in at once and deletes the stored token before it
  // returns; the service is told later, on the worker.
  void signOut();
  void refreshSessions();
  void join(const std::string& sid);  // an invalid id changes nothing
  void clearSession();
  void rejoin();

  // Results.
  // The join link once per issued token; `renewal` when it renews the token
  // of a session already linked (hand it to the running session).
  bool takeJoin(std::string& link, bool& renewal);
  bool takeMessage(std::string& message);
  AccountState snapshot() const;
  void setOnChange(std::function<void()> onChange);

  // Starts one diagnostics upload of `body` with the own device token, on a
  // thread of the manager's; false when not signed in with it, or another
  // upload of this process still runs. `done` gets the HTTP status (0 for
  // none), on that thread, before the destructor returns.
  bool uploadDiagnostics(std::string body, std::function<void(int32_t)> done);

  // [worker] The sign-in worker's rounds until the stop flag is set.
  static void signInWorker(Impl& impl);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace hv::plugin
