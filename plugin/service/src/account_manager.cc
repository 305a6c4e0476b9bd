/*
 * Keeps the sign-in, the session list and the link for the selected session current from one
 * worker thread. Public calls set request flags under mu and wake the worker, which handles them
 * in a fixed order: stored sign-in, sign-out, pairing, the desktop app, the list, then the session
 * token. Service, keyring and app calls run with mu released, so a round checks the state again
 * before it uses an answer and drops one that no longer fits. Callers collect results through
 * snapshot, takeJoin and takeMessage.
 */
#include "plugin/service/account_manager.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/mutex.h"
#include "base/secure_wipe.h"
#include "plugin/service/src/app_link_ops.h"
#include "plugin/service/diag_upload.h"
#include "plugin/service/session_link.h"
#include "plugin/service/token_store.h"

namespace hv::plugin {

namespace {

// The wipe must come first: after clear() the size is 0 and nothing would be overwritten.
void wipe_text(std::string& text) {
  secure_wipe(text.data(), text.size());
  text.clear();
}

// Poll, refresh and retry times are all compared on this clock. wallSeconds serves only token
// expiry, which is given in wall time.
double seconds(const Clock& clock) {
  return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

int64_t wallSeconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
}

}  // namespace

const char* platformName() { return "linux"; }

// The state shared by the manager and its worker; `mu` guards every field.
struct AccountManager::Impl {
  // Members are set up in the order they are declared, not as listed here: base reads envIn before
  // env moves from it, stopCalls exists before env takes its token, and env is ready before clock
  // and keyring refer to what it names. env.clock must not be null; a null keyring selects the
  // system's.
  Impl(std::string clientIn, std::string versionIn, std::string platformIn, std::string baseIn, AccountEnv envIn)
      : base(pinServiceBase(baseIn, envIn.net.serviceHost)),
        client(std::move(clientIn)),
        version(std::move(versionIn)),
        platform(std::move(platformIn)),
        env(withStop(std::move(envIn), stopCalls.get_token())),
        clock(*env.clock),
        keyring(env.keyring ? *env.keyring : systemKeyring()) {
    st.tokenStoreName = tokenStoreName();
  }
  ~Impl() {
    wipe_text(deviceToken);
    wipe_text(deviceCode);
    wipe_text(tokenToRevoke);
    wipe_text(joinLink);
  }

  // Replaces any stop token the caller had put in, so the destructor's request reaches every call
  // made with env.net.
  static AccountEnv withStop(AccountEnv e, std::stop_token stop) {
    e.net.stop = std::move(stop);
    return e;
  }

  // Raised by the destructor: the worker's and the upload's calls end at once.
  std::stop_source stopCalls;
  const std::string base;
  const std::string client;
  const std::string version;
  const std::string platform;
  const AccountEnv env;
  const Clock& clock;
  platform::CredentialStore& keyring;
  const std::string& host() const { return env.net.serviceHost; }

  double nextAppLinkCheck = 0;
  double lastSignedInAnswer = -1e9;
  Mutex mu;
  CondVar wake;
  bool woken GUARDED_BY(mu) = false;  // a request came since the worker last waited
  bool stop GUARDED_BY(mu) = false;
  AccountState st GUARDED_BY(mu);
  std::string deviceToken GUARDED_BY(mu);
  std::string deviceCode;
  double pairingDeadline = 0;
  double nextPoll = 0;
  int32_t pollInterval = 2;
  bool startPairingRequest = false;
  bool signOutRequest = false;
  bool refreshRequest = false;
  bool joinRequest = false;
  bool checkSignInRequest = false;
  std::string tokenToRevoke;
  double nextListRefresh = 0;
  double nextJoinAttempt = 0;
  // Seconds before tokenExp at which a new token is due: with an expiry of 10000 and a lead of
  // 600, renewal starts at 9400.
  int32_t renewalLead = 600;
  int32_t refreshPeriod = 30;
  bool joinReady = false;
  // Tells the taker of joinLink that it renews a link already made for this selection, rather than
  // starting a new join.
  bool renewal = false;
  std::string joinLink;
  bool messageReady = false;
  std::string message;
  // A link has been made for the selected session. While this is set, rounds ask for a token only
  // on a request or when renewal is due.
  bool linked = false;
  bool started GUARDED_BY(mu) = false;
  std::thread worker GUARDED_BY(mu);
  std::thread upload GUARDED_BY(mu);  // the last diagnostics upload
  std::function<void()> onChange;
  // Raised by every sign-out and every start or cancel of a pairing, so that
  // a keyring or pairing answer that began before one is dropped.
  uint64_t signOuts = 0;
  uint64_t pairings = 0;

  void notify() REQUIRES(mu) {
    // The flag is needed besides the signal: the worker may be in a call with mu released and not
    // waiting, and then the flag makes its next wait return at once.
    woken = true;
    wake.notify_all();
  }
  void startWorker() REQUIRES(mu);
  void resetSignIn(std::string status, bool isError) REQUIRES(mu);
  void signInEnded() REQUIRES(mu);
};

namespace {

constexpr const char* kCodeExpired = "The code expired. Press Sign in with Halvern to get a new one.";
constexpr const char* kNotStored =
    "Signed in, but this computer could not store the sign-in. You will need to sign in again next time.";
constexpr const char* kDesktopGone =
    "The Halvern Session app is closed or signed out. Open it, or sign in with Halvern here.";

// Calls `fn` with `mu` released.
template <typename Fn>
auto unlocked(Mutex& mu, Fn&& fn) REQUIRES(mu) {
  MutexUnlock released(mu);
  return fn();
}

}  // namespace

// Clears the selected session too, so a caller that needs it must read it first. It leaves
// expired, the request flags and any waiting link or message as they are.
void AccountManager::Impl::resetSignIn(std::string status, bool isError) {
  st.state = SignInState::signedOut;
  st.viaApp = false;
  st.appSid.clear();
  st.appTitle.clear();
  st.userName.clear();
  st.userHandle.clear();
  st.sessions.clear();
  st.sessionsLoaded = false;
  st.sessionsFailed = false;
  // Raised so that a viewer comparing versions also notices that the list was emptied.
  ++st.sessionsVersion;
  st.selectedSid.clear();
  st.joining = false;
  st.userCode.clear();
  st.verifyUrl.clear();
  wipe_text(deviceToken);
  wipe_text(deviceCode);
  linked = false;
  st.status = std::move(status);
  st.statusIsError = isError;
}

// The service refused our own device token. The stored copy goes first; no
// new token can be stored meanwhile, since pairing starts only signed out.
void AccountManager::Impl::signInEnded() {
  std::string refused = deviceToken;
  unlocked(mu, [&] { deleteDeviceToken(keyring); });
  // A sign-out during the keyring call has already cleared deviceToken; then nothing more is done,
  // and its own status text stays.
  const bool same = st.state == SignInState::signedIn && deviceToken == refused;
  wipe_text(refused);
  if (!same) return;
  // Tested before resetSignIn clears the selection: only a user with a session selected gets the
  // separate message.
  if (!st.selectedSid.empty()) {
    message = "Your Halvern sign-in ended. Sign in with Halvern again.";
    messageReady = true;
  }
  resetSignIn("Your Halvern sign-in ended (signed out on " + host() + "?). Sign in with Halvern again.", true);
  st.expired = true;
}

// The caller holds mu, so a new thread waits at its first lock until the caller lets go. started
// is set only after the thread exists, which lets a later request try again.
void AccountManager::Impl::startWorker() {
  if (started) return;
  try {
    worker = std::thread([this] { AccountManager::signInWorker(*this); });
    started = true;
  } catch (const std::system_error&) {
    // No thread now: the requests stay set and the next request tries again.
  }
}

namespace {

// One round after the wait and the change callback; returning starts a new one.
void signInRound(AccountManager::Impl& s) REQUIRES(s.mu) {
  AccountState& st = s.st;
  // Read once, so it grows old while the calls below run. Times that must count from the end of a
  // call need a fresh reading.
  const double now = seconds(s.clock);

  if (s.checkSignInRequest) {
    s.checkSignInRequest = false;
    if (st.state == SignInState::signedOut) {
      // The state alone cannot show a sign-out during the load, as it is signedOut before and
      // after. Only the changed count keeps the loaded token from signing the user in again.
      const uint64_t signOuts = s.signOuts;
      StoredSignIn loaded = unlocked(s.mu, [&] { return loadDeviceToken(s.keyring); });
      if (!loaded.token.empty() && st.state == SignInState::signedOut && signOuts == s.signOuts) {
        s.deviceToken = loaded.token;
        st.state = SignInState::signedIn;
        st.userName = loaded.name;
        st.userHandle = loaded.handle;
        st.status.clear();
        s.refreshRequest = true;
      }
      wipe_text(loaded.token);
    }
  }

  // signOut has already removed the sign-in from this computer; this step only tells the service.
  // Requests that arrive meanwhile stay set for the next round.
  if (s.signOutRequest) {
    s.signOutRequest = false;
    std::string token = std::move(s.tokenToRevoke);
    s.tokenToRevoke.clear();
    unlocked(s.mu, [&] {
      if (!token.empty()) serviceSignOut(s.base, token, s.env.net);
      wipe_text(token);
    });
    return;
  }

  if (s.startPairingRequest) {
    s.startPairingRequest = false;
    const uint64_t pairing = s.pairings;
    PairStartResult r = unlocked(
        s.mu, [&] { return pairStart(s.base, s.client, s.version, s.platform, deviceName(), s.env.net); });
    // A cancel followed by a new start leaves the state at contacting, but moves pairings on by
    // two, say from 3 to 5, so the older answer is still dropped.
    if (st.state != SignInState::contacting || pairing != s.pairings) {
      wipe_text(r.deviceCode);
      return;
    }
    if (!r.ok) {
      s.resetSignIn(r.error, true);
      return;
    }
    s.deviceCode = std::move(r.deviceCode);
    st.userCode = r.userCode;
    st.verifyUrl = r.verifyUrl;
    s.pollInterval = r.interval;
    // Counted from before the call, so a slow reply shortens the wait instead of letting it run
    // past the life of the code.
    s.pairingDeadline = now + r.expiresIn;
    s.nextPoll = now + r.interval;
    st.state = SignInState::waiting;
    st.status = "Waiting for you to approve on " + s.host();
    st.statusIsError = false;
  }

  if (st.state == SignInState::waiting) {
    st.secondsLeft = int32_t(std::max(s.pairingDeadline - now, 0.0));
    if (now >= s.pairingDeadline) {
      s.resetSignIn(kCodeExpired, true);
      return;
    }
    if (now >= s.nextPoll) {
      const std::string code = s.deviceCode;
      PairPollResult r = unlocked(s.mu, [&] { return pairPoll(s.base, code, s.env.net); });
      if (st.state != SignInState::waiting || s.deviceCode != code) {
        wipe_text(r.deviceToken);
        return;
      }
      // Taken after the poll: with an interval of 5, a poll that began at 100 and took 6 seconds
      // leads to the next at 111. Counting from now would give 105, already past.
      s.nextPoll = seconds(s.clock) + s.pollInterval;
      switch (r.state) {
        case PairPollState::approved: {
          s.deviceToken = r.deviceToken;
          wipe_text(s.deviceCode);
          st.userCode.clear();
          st.verifyUrl.clear();
          // Set before the token is stored, so snapshots show the sign-in while the keyring is
          // still working.
          st.state = SignInState::signedIn;
          st.userName = r.user.name;
          st.userHandle = r.user.handle;
          const uint64_t signOuts = s.signOuts;
          StoredSignIn save{r.deviceToken, r.user.name, r.user.handle};
          const bool stored = unlocked(s.mu, [&] { return saveDeviceToken(save, s.keyring); });
          wipe_text(save.token);
          if (signOuts != s.signOuts) {
            // Signed out while the token was being stored: it must not stay.
            unlocked(s.mu, [&] { deleteDeviceToken(s.keyring); });
            break;
          }
          st.status = stored ? "" : kNotStored;
          st.statusIsError = !stored;
          s.refreshRequest = true;
          break;
        }
        case PairPollState::expired:
          s.resetSignIn(kCodeExpired, true);
          break;
        case PairPollState::denied:
          s.resetSignIn("Sign-in was denied on " + s.host() + ".", true);
          break;
        case PairPollState::slowDown:
          s.pollInterval = std::min(s.pollInterval + 2, 15);
          break;
        case PairPollState::failed:
          // The state stays at waiting, so polling goes on until the deadline.
          st.status = r.error + " - still waiting";
          st.statusIsError = true;
          break;
        case PairPollState::pending:
          break;
      }
      wipe_text(r.deviceToken);
    }
  }

  if (s.client == "plugin" && now >= s.nextAppLinkCheck) {
    // A pairing in progress takes precedence over the app. Returning skips nothing, since the
    // steps below need a signed-in state.
    if (st.state == SignInState::contacting || st.state == SignInState::waiting) return;
    s.nextAppLinkCheck = now + 2;
    const AppLinkState app = unlocked(s.mu, [] { return appLinkState(); });
    if (s.stop) return;
    // A pairing begun during the call is not overridden.
    if (st.state == SignInState::contacting || st.state == SignInState::waiting) return;
    // Without the app, the user's own device token takes over if there is one. Otherwise the user
    // is signed out, but the selection is put back after the reset so that the app's return can
    // rejoin the same session.
    const auto dropDesktop = [&]() REQUIRES(s.mu) {
      st.viaApp = false;
      st.appSid.clear();
      st.appTitle.clear();
      if (!s.deviceToken.empty()) {
        s.refreshRequest = true;
        return;
      }
      std::string selected = st.selectedSid;
      s.resetSignIn(kDesktopGone, false);
      st.selectedSid = std::move(selected);
    };
    if (app.answered && app.signedIn) {
      s.lastSignedInAnswer = now;
      // Must be read before the two lines below overwrite it: only a change to the app's sign-in
      // reloads the list and joins the selected session again.
      const bool wasDesktop = st.state == SignInState::signedIn && st.viaApp;
      st.viaApp = true;
      st.state = SignInState::signedIn;
      if (!app.userName.empty()) {
        st.userName = app.userName;
        st.userHandle = app.userHandle;
      }
      st.appSid = app.sid;
      st.appTitle = app.title;
      if (!wasDesktop) {
        st.status.clear();
        st.statusIsError = false;
        s.refreshRequest = true;
        if (!st.selectedSid.empty()) {
          s.linked = false;
          s.joinRequest = true;
          s.nextJoinAttempt = 0;
        }
      }
    } else if (st.viaApp && (app.answered || now - s.lastSignedInAnswer > 6)) {
      // A signed-out answer drops the app at once, but silence is borne for six seconds: after a
      // signed-in answer at 100, unanswered checks count only once the time is past 106.
      dropDesktop();
    }
  }

  if (st.state != SignInState::signedIn) return;

  if (s.refreshRequest || now >= s.nextListRefresh) {
    s.refreshRequest = false;
    s.nextListRefresh = now + s.refreshPeriod;
    st.sessionsLoading = true;
    const std::string token = s.deviceToken;
    const bool via = st.viaApp;
    SessionList list = unlocked(s.mu, [&] {
      return via ? appLinkSessions(s.host()) : fetchSessions(s.base, token, s.env.net);
    });
    st.sessionsLoading = false;
    // The list belongs to the token and the route it was asked with; after a sign-out or a switch
    // to or from the app it is dropped.
    if (st.state != SignInState::signedIn || s.deviceToken != token || st.viaApp != via) return;
    if (list.signedOut) {
      if (via) {
        // A refusal through the app says nothing about our own token, so the app is asked about
        // its state in the next round instead of ending the sign-in.
        s.nextAppLinkCheck = 0;
      } else {
        s.signInEnded();
      }
      return;
    }
    if (list.ok) {
      if (!list.user.name.empty()) {
        st.userName = list.user.name;
        st.userHandle = list.user.handle;
      }
      st.sessions = std::move(list.sessions);
      st.sessionsLoaded = true;
      st.sessionsFailed = false;
      ++st.sessionsVersion;
      // The notice that the sign-in could not be stored stays for this run;
      // the list that follows every sign-in would otherwise hide it at once.
      if (st.statusIsError && st.status != kNotStored) {
        st.status.clear();
        st.statusIsError = false;
      }
    } else {
      // The last good list stays in place, and the retry comes after 10 seconds instead of the
      // usual 30.
      st.status = list.error;
      st.statusIsError = true;
      st.sessionsFailed = true;
      s.nextListRefresh = now + 10;
    }
  }

  if (st.selectedSid.empty() || now < s.nextJoinAttempt) return;
  // An expiry of 0 means none is known, and such a token is never renewed by time.
  const bool renewalDue = st.tokenExp != 0 && wallSeconds(s.clock) >= st.tokenExp - s.renewalLead;
  if (!s.joinRequest && s.linked && !renewalDue) return;

  // Cleared before the call, so a join or rejoin made while it runs sets the flag again and is
  // served afterwards. A failed first attempt still repeats, because linked stays false.
  s.joinRequest = false;
  st.joining = true;
  const std::string token = s.deviceToken;
  const std::string sid = st.selectedSid;
  const bool via = st.viaApp;
  JoinResult r = unlocked(s.mu, [&] {
    return via ? appLinkToken(sid, s.host()) : requestSessionToken(s.base, token, sid, s.env.net);
  });
  st.joining = false;
  // All four must be as they were at the request, or the token would be used for a session or a
  // sign-in that the user has since left.
  const bool fits = st.state == SignInState::signedIn && st.selectedSid == sid && s.deviceToken == token &&
                    st.viaApp == via;
  if (fits) {
    if (r.status == 401 && via) {
      s.nextAppLinkCheck = 0;
      s.nextJoinAttempt = now + 2;
    } else if (r.ok) {
      wipe_text(s.joinLink);
      s.joinLink = makeSessionLink(r.token, r.relay, s.host());
      // Has to read linked before it is set below, or each first join would look like a renewal.
      s.renewal = s.linked;
      s.joinReady = true;
      s.linked = true;
      st.tokenExp = r.exp;
      // A token that is already within the renewal lead is not asked for
      // again every round; the next try waits like a failed one.
      if (r.exp != 0 && wallSeconds(s.clock) >= r.exp - s.renewalLead) s.nextJoinAttempt = now + 15;
    } else if (r.status == 401) {
      s.signInEnded();
    } else if (r.status == 403 || r.status == 410) {
      // Here the service refuses the session itself, not the sign-in: the selection is dropped,
      // which ends the retries, and the list is loaded again.
      s.message = r.error;
      s.messageReady = true;
      st.selectedSid.clear();
      s.linked = false;
      s.refreshRequest = true;
    } else {
      // Other failures keep the selection and the link already made, and try again after 15
      // seconds.
      s.nextJoinAttempt = now + 15;
      st.status = r.error;
      st.statusIsError = true;
    }
  }
  // Reached for every outcome, so a token whose answer no longer fits is wiped as well.
  wipe_text(r.token);
}

}  // namespace

void AccountManager::signInWorker(Impl& s) {
  MutexLock lock(s.mu);
  for (;;) {
    if (s.stop) return;
    // Without a request the wait ends after roundWait, which is what drives polls, refreshes and
    // renewals. woken is cleared before the round, so a request that comes during it starts
    // another at once.
    s.wake.wait_for(lock, s.env.roundWait, [&]() REQUIRES(s.mu) { return s.woken || s.stop; });
    s.woken = false;
    if (s.stop) return;
    if (s.onChange) {
      // A copy is called with mu released, so the callback may use calls such as snapshot that
      // take mu. Emptying the copy here also destroys what it captured outside the lock. It runs
      // ahead of each round and so sees that round's changes one wait later.
      unlocked(s.mu, [callback = s.onChange]() mutable {
        callback();
        callback = nullptr;
      });
      if (s.stop) return;
    }
    signInRound(s);
  }
}

AccountManager::AccountManager(std::string client, std::string version, std::string platform, std::string base,
                               AccountEnv env)
    : impl_(std::make_shared<Impl>(std::move(client), std::move(version), std::move(platform), std::move(base),
                                   std::move(env))) {}

AccountManager::~AccountManager() {
  // The threads are moved out under mu but joined without it, because the worker needs mu to see
  // stop and finish. The change callback must not destroy the manager, as the worker would then
  // join itself.
  std::thread worker, upload;
  {
    MutexLock lock(impl_->mu);
    impl_->stop = true;
    impl_->notify();
    worker = std::move(impl_->worker);
    upload = std::move(impl_->upload);
  }
  impl_->stopCalls.request_stop();
  if (worker.joinable()) worker.join();
  if (upload.joinable()) upload.join();
}

void AccountManager::checkSignIn() {
  MutexLock lock(impl_->mu);
  impl_->startWorker();
  impl_->checkSignInRequest = true;
  impl_->notify();
}

void AccountManager::startPairing() {
  Impl& s = *impl_;
  MutexLock lock(s.mu);
  s.startWorker();
  if (s.st.state == SignInState::signedIn) return;
  s.resetSignIn("", false);
  // resetSignIn leaves this flag alone; a new pairing is what clears the notice of an ended
  // sign-in.
  s.st.expired = false;
  s.st.state = SignInState::contacting;
  s.st.status = "Contacting " + s.host() + "...";
  s.startPairingRequest = true;
  ++s.pairings;
  s.notify();
}

void AccountManager::cancelPairing() {
  Impl& s = *impl_;
  MutexLock lock(s.mu);
  // Nothing to cancel in other states, and a reset there would sign out a signed-in user.
  if (s.st.state != SignInState::contacting && s.st.state != SignInState::waiting) return;
  s.resetSignIn("", false);
  // A call in flight is not interrupted; its answer is dropped when the round finds the state or
  // the count changed.
  ++s.pairings;
}

void AccountManager::signOut() {
  Impl& s = *impl_;
  {
    MutexLock lock(s.mu);
    s.startWorker();
    wipe_text(s.tokenToRevoke);
    s.tokenToRevoke = s.deviceToken;
    // With a sign-in through the app alone there is no token of our own, and so nothing to revoke.
    s.signOutRequest = !s.tokenToRevoke.empty();
    // Raised before the keyring delete below, so a worker that is loading or storing the token at
    // that moment sees the new count and drops or deletes it.
    ++s.signOuts;
  }
  // The keyring is a D-Bus round trip: no snapshot waits for it.
  deleteDeviceToken(s.keyring);
  MutexLock lock(s.mu);
  s.resetSignIn("Signed out.", false);
  s.notify();
}

void AccountManager::refreshSessions() {
  MutexLock lock(impl_->mu);
  impl_->startWorker();
  impl_->refreshRequest = true;
  impl_->notify();
}

void AccountManager::join(const std::string& sid) {
  Impl& s = *impl_;
  MutexLock lock(s.mu);
  s.startWorker();
  // An invalid id leaves the current selection as it is.
  if (!isValidSessionId(sid)) return;
  s.st.selectedSid = sid;
  s.st.tokenExp = 0;
  s.linked = false;
  // Withdraws a link for the earlier selection that nobody has taken yet.
  s.joinReady = false;
  s.joinRequest = true;
  s.nextJoinAttempt = 0;
  s.notify();
}

void AccountManager::clearSession() {
  Impl& s = *impl_;
  MutexLock lock(s.mu);
  // A token request still running for the old session fails the comparison of selectedSid, so its
  // answer is not used.
  s.st.selectedSid.clear();
  s.linked = false;
  s.joinReady = false;
  s.st.tokenExp = 0;
}

void AccountManager::rejoin() {
  Impl& s = *impl_;
  MutexLock lock(s.mu);
  s.startWorker();
  if (s.st.selectedSid.empty()) return;
  // Also makes the next link count as a new join and not as a renewal.
  s.linked = false;
  s.joinRequest = true;
  s.nextJoinAttempt = 0;
  s.notify();
}

// Hands each link over once; on false both outputs keep their values.
bool AccountManager::takeJoin(std::string& link, bool& renewal) {
  Impl& s = *impl_;
  MutexLock lock(s.mu);
  if (!s.joinReady) return false;
  s.joinReady = false;
  link = std::move(s.joinLink);
  s.joinLink.clear();
  renewal = s.renewal;
  return true;
}

// Only the latest message is kept: a newer one replaces one not yet taken.
bool AccountManager::takeMessage(std::string& message) {
  MutexLock lock(impl_->mu);
  if (!impl_->messageReady) return false;
  impl_->messageReady = false;
  message = impl_->message;
  return true;
}

AccountState AccountManager::snapshot() const {
  MutexLock lock(impl_->mu);
  return impl_->st;
}

void AccountManager::setOnChange(std::function<void()> onChange) {
  MutexLock lock(impl_->mu);
  // The worker may still be running a copy of the former callback when this returns, so what that
  // one uses must live on for a while.
  impl_->onChange = std::move(onChange);
}

bool AccountManager::uploadDiagnostics(std::string body, std::function<void(int32_t)> done) {
  auto job = std::make_unique<DiagUploadJob>();
  {
    Impl& s = *impl_;
    MutexLock lock(s.mu);
    // The upload is sent with our own device token, so a sign-in through the app does not suffice.
    if (s.st.state != SignInState::signedIn || s.st.viaApp || s.deviceToken.empty()) return false;
    job->deviceToken = s.deviceToken;
    job->base = s.base;
    job->net = s.env.net;
  }
  // Claimed after the sign-in check, so a refusal there leaves no claim behind.
  if (!claimDiagUpload()) return false;
  job->body = std::move(body);
  job->done = std::move(done);
  Impl& s = *impl_;
  MutexLock lock(s.mu);
  // The claim means no upload runs: the last one has ended or is ending.
  if (s.upload.joinable()) s.upload.join();
  try {
    s.upload = std::thread(diagUploadThread, std::move(job));
  } catch (const std::system_error&) {
    // No thread was started that could give the claim back, so it is released here; otherwise
    // later uploads would be refused.
    releaseDiagUpload();
    return false;
  }
  return true;
}

}  // namespace hv::plugin
