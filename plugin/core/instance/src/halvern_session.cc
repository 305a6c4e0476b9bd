/*
 * Joins the host's calls to the engine and the account manager. The audio thread passes the track
 * through, then either pushes it to the engine or mixes in what the engine received. Everything
 * else goes through a slower path: an idle tick copies parameters to the engine, and the poll step
 * turns what the account manager and the client report into joins, leaves and notices. Joining by
 * session id takes two steps: the id is noted and the account manager asked, and a later poll step
 * collects the link. Session fields change under mLock, while the audio thread gets its values
 * through atomics.
 */
#include "plugin/core/instance/halvern_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/plugin_gui/editor.h"
#include "platform/plugin_kit/wait.h"
#include "plugin/core/applink/app_link.h"
#include "plugin/core/instance/src/saved_session.h"
#include "plugin/core/instance/src/session_port.h"
#include "plugin/core/instance/src/ui_store.h"
#include "plugin/core/applink/transport_reporter.h"
#include "plugin/service/diag_upload.h"
#include "plugin/service/session_link.h"
#include "plugin/ui/root_view.h"

namespace hv::plugin {
namespace {

constexpr double kPi = 3.14159265358979323846;
// This and the next two texts are compared whole with the client's status in pollSession, the
// expired one with the service host appended. A change of wording on one side only would stop the
// match.
constexpr char kRemovedStatus[] = "Removed from session";
constexpr char kEndedStatus[] = "Session ended";
constexpr char kExpiredPrefix[] = "Session link expired - copy a fresh one from ";
constexpr char kPendingNotice[] = "This project was in a Halvern session. Press Join in Your sessions to connect.";

// The bottom of the range mutes completely: -60 dB gives 0, not 0.001. Above it 0 dB gives 1.0 and
// -20 dB gives 0.1.
float levelGain(float db) { return db <= -60.0f ? 0.0f : std::pow(10.0f, db / 20.0f); }

}  // namespace

std::vector<kit::Param> sessionParams(bool standalone) {
  using kit::ParamKind;
  // The order must match ParamIndex, because the rest of the class looks parameters up by those
  // numbers.
  std::vector<kit::Param> p;
  p.emplace_back(kit::ParamSpec{"Mode", ParamKind::kEnum, 0, 1, standalone ? 1.0 : 0.0, 1, "", {"Send", "Receive"}});
  p.emplace_back(kit::ParamSpec{"Quality", ParamKind::kEnum, 0, 2, 1, 1, "", {"Opus", "FLAC lossless", "PCM 24-bit"}});
  p.emplace_back(kit::ParamSpec{"Opus bitrate", ParamKind::kInt, 128, 510, 320, 1, "kbps", {}});
  p.emplace_back(kit::ParamSpec{"Auto quality", ParamKind::kBool, 0, 1, 1, 1, "", {"off", "on"}});
  p.emplace_back(kit::ParamSpec{"Buffer", ParamKind::kInt, 100, 1500, 450, 1, "ms", {}});
  p.emplace_back(kit::ParamSpec{"Stream level", ParamKind::kDouble, -60, 6, 0, 0.1, "dB", {}});
  return p;
}

HalvernSession::HalvernSession(const InstanceInfo& info)
    : kit::Plugin(kit::PluginConfig{}),
      standalone_(info.standalone),
      serviceHost_(info.engine.net.serviceHost),
      clock_(info.engine.clock),
      mEngine(std::make_unique<SessionEngine>(info.engine)),
      mAccount(std::make_unique<AccountManager>(info.standalone ? "app" : "plugin", kPluginVersion, platformName(),
                                                "", info.account)),
      mDiag(std::make_shared<DiagState>()),
      mPort(std::make_unique<SessionPort>(*this, info.engine.clock)) {
  // The parameters must exist before configFromParams reads them by index. The change callback
  // comes after both, since it can run pollSession on the worker as soon as it is set.
  params() = sessionParams(standalone_);
  mEngine->configure(configFromParams());
  mAccount->setOnChange([this] { pollSession(); });
  // The graphics maker: the editor's surface at 560 x 760, scale 1.0, on the
  // instance's clock; the host's frame timer draws it (16 ms, about 60 a second).
  set_editor_hooks({[this] {
                      return std::make_unique<gui::Editor>(config().editor_width, config().editor_height, 1.0f,
                                                           clock_);
                    },
                    [this](void* graphics) { layoutEditor(graphics); }});
}

HalvernSession::~HalvernSession() {
  close_editor();  // a layer closes it first; its views must not outlive what they read
  stopTransportReporter();
  mAccount->setOnChange({});
  // A poll step the worker began before the callback was replaced must not
  // reach the account manager while it is being destroyed: it either ends
  // before this lock is ours or finds the flag and does nothing.
  {
    std::lock_guard lock(mLock);
    mClosing = true;
  }
  (void)kit::wait_while([] { return diagUploadInFlight(); }, std::chrono::milliseconds(100), 25);
  // The account manager goes before the engine, because a poll step started by its callback uses
  // both.
  mAccount.reset();
  if (mEditor) mEditor->root = nullptr;
  mEditorView = nullptr;
  mEditor.reset();
  mEngine.reset();
}

EngineConfig HalvernSession::configFromParams() const {
  EngineConfig c;
  c.receive = (standalone_ || param(kMode).int_value() != 0) ? 1 : 0;
  const int quality = param(kQuality).int_value();
  // The list and the engine number the codecs in opposite directions: Opus is choice 0 and codec
  // 2, FLAC is 1 in both, PCM is choice 2 and codec 0.
  c.codec = quality == 0 ? 2 : quality == 1 ? 1 : 0;
  // The parameter is in kbps and the engine takes bits per second: 320 becomes 320000.
  c.bitrate = param(kOpusBitrate).int_value() * 1000;
  c.autoQuality = param(kAutoQuality).value() >= 0.5 ? 1 : 0;
  c.bufferMs = param(kBuffer).int_value();
  return c;
}

bool HalvernSession::isSending() const { return !standalone_ && param(kMode).int_value() == 0; }

// Audio.

void HalvernSession::ProcessBlock(float** inputs, float** outputs, int frames) noexcept {
  const int n_in = connected_inputs();
  const int n_out = connected_outputs();
  // Stored before the early return, so that the diagnostics also see a layout with no outputs.
  mInputChannels.store(n_in, std::memory_order_relaxed);
  mOutputChannels.store(n_out, std::memory_order_relaxed);
  if (frames < 1 || n_out < 1) return;
  const kit::TimeInfo& t = time_info();
  publishTransport(t.tempo, t.ppq_pos, t.transport_running, t.transport_loop, t.numerator, t.denominator);

  const size_t bytes = sizeof(float) * static_cast<size_t>(frames);
  float* in0 = n_in >= 1 ? inputs[0] : nullptr;
  // The dry signal goes through in both modes. An output without an input of its own gets input 0,
  // so a mono input feeds both sides of a stereo output; with no input the output is silenced.
  // Hosts may process in place, hence the pointer test and memmove.
  for (int j = 0; j < n_out; ++j) {
    float* out = outputs[j];
    if (!out) continue;
    const float* src = nullptr;
    if (n_in >= 1) src = j == 0 ? in0 : (j < n_in && inputs[j] ? inputs[j] : in0);
    if (!src) {
      std::memset(out, 0, bytes);
    } else if (src != out) {
      std::memmove(out, src, bytes);
    }
  }
  // An offline render gets only the dry signal: the engine is neither fed nor drained, and no beep
  // is mixed in.
  if (rendering_offline()) return;

  float* out0 = outputs[0];
  float* out1 = n_out >= 2 ? outputs[1] : nullptr;
  if (!standalone_ && n_in >= 1 && param(kMode).int_value() == 0) {
    const float* left = inputs[0];
    const float* right = n_in >= 2 ? inputs[1] : inputs[0];
    if (left && right) {
      float sum = 0, level = 0;
      for (int i = 0; i < frames; ++i) {
        sum += std::fabs(left[i] - right[i]);
        level += std::fabs(left[i]) + std::fabs(right[i]);
      }
      // Near-silent blocks say nothing about mono or stereo, so they leave the count as it is. For
      // 480 frames the summed level must exceed 0.48.
      if (level > static_cast<float>(frames) * 0.001f) {
        // Mono means the channels differ by at most a hundred-thousandth of the level. With both
        // at 0.5 for 480 frames the level is 480, so a summed difference up to about 0.0048 adds
        // 480 to the run; more than that resets it to 0. A single connected input is compared with
        // itself and counts as mono.
        if (sum <= level * 0.00001f) {
          mMonoSamples.fetch_add(static_cast<uint64_t>(frames), std::memory_order_relaxed);
        } else {
          mMonoSamples.store(0, std::memory_order_relaxed);
        }
      }
      mEngine->pushSend(left, right, frames);
    }
    // Mixed in after pushSend: where the host uses one buffer for input and output, an earlier
    // beep would be sent into the session.
    if (out0) mixTestBeep(out0, out1, frames);
    return;
  }

  mLevelTarget = levelGain(mLevelDb.load(std::memory_order_relaxed));
  int done = 0;
  // Blocks larger than the scratch buffers are taken in pieces: 1024 frames with a scratch of 512
  // make two rounds, and the third finds nothing left. Before the first OnReset the scratch size
  // is 0, so the loop ends at once.
  while (true) {
    const int chunk = std::min(frames - done, mScratchFrames);
    if (chunk < 1) break;
    float* l = mScratchL.data();
    float* r = mScratchR.data();
    mEngine->pullReceive(l, r, chunk);
    // The gain moves in equal steps across the piece, so a level change does not click. From 0 to
    // 1 over 512 frames each step is 1/512; later pieces of the block then have a step of 0.
    const float step = (mLevelTarget - mLevelGain) / static_cast<float>(chunk);
    for (int i = 0; i < chunk; ++i) {
      mLevelGain += step;
      if (out1) {
        if (out0) out0[done + i] += mLevelGain * l[i];
        out1[done + i] += r[i] * mLevelGain;
      } else if (out0) {
        out0[done + i] += (l[i] + r[i]) * 0.5f * mLevelGain;
      }
    }
    // Removes the rounding error the repeated additions leave, so that the gain settles exactly on
    // the target.
    mLevelGain = mLevelTarget;
    done += chunk;
  }
  if (out0) mixTestBeep(out0, out1, frames);
}

void HalvernSession::mixTestBeep(float* left, float* right, int frames) noexcept {
  // Acquire pairs with the release store in playTestBeep, which sets the restart flag first:
  // whoever sees the new count also sees the flag.
  const int32_t r = mBeepRemaining.load(std::memory_order_acquire);
  if (r <= 0) return;
  if (mBeepRestart.exchange(false, std::memory_order_acq_rel)) mBeepPhase = 0;
  const int m = std::min<int>(r, frames);
  double rate = sample_rate();
  if (!(rate > 0)) rate = 48000;
  const double total = std::floor(rate * 1.2);
  const double fade = std::floor(rate * 0.02);
  const double step = 2 * kPi * 440 / rate;
  for (int i = 0; i < m; ++i) {
    // The envelope is the smallest of the fade-out, the fade-in and 1, scaled to a peak of 0.125.
    // At 48 kHz the beep has 57600 samples and each fade 960: the first sample is 0, the one 480
    // samples in has 0.0625, and the last 960 fall back towards 0.
    const double env = std::min({(r - i) / fade, (total - r + i) / fade, 1.0}) * 0.125;
    const auto s = static_cast<float>(std::sin(mBeepPhase) * env);
    left[i] += s;
    if (right) right[i] += s;
    mBeepPhase += step;
    if (mBeepPhase > 2 * kPi) mBeepPhase -= 2 * kPi;
  }
  mBeepRemaining.store(r - m, std::memory_order_release);
}

void HalvernSession::playTestBeep() {
  // The phase belongs to the audio thread, which starts it afresh on this flag.
  mBeepRestart.store(true, std::memory_order_release);
  const double rate = sample_rate();
  // The 1.2 s must agree with the total in mixTestBeep, or the fade-in would start at the wrong
  // point. 57600 is that length at 48000, the rate mixTestBeep also falls back on.
  mBeepRemaining.store(rate > 0 ? static_cast<int32_t>(rate * 1.2) : 57600, std::memory_order_release);
}

// Allocates the scratch buffers here so that ProcessBlock never has to, with at least 32 frames.
// The gain jumps straight to its target, so playback does not begin with a ramp.
void HalvernSession::OnReset() {
  const int block = block_size();
  mScratchFrames = block <= 32 ? 32 : block;
  mEngine->prepare(sample_rate(), mScratchFrames);
  mScratchL.assign(static_cast<size_t>(mScratchFrames), 0.0f);
  mScratchR.assign(static_cast<size_t>(mScratchFrames), 0.0f);
  mLevelGain = mLevelTarget = levelGain(mLevelDb.load(std::memory_order_relaxed));
}

// Idle and the poll step.

void HalvernSession::OnIdle() {
  idleWithoutEditor();
  if (mEditorView) mEditorView->redraw();
}

void HalvernSession::idleWithoutEditor() {
  {
    std::lock_guard lock(mLock);
    configureEngine();
  }
  // The first 100 ticks only count; the 101st asks for the sign-in check, once per instance.
  if (!mSignInChecked) {
    const int32_t t = mSignInTicks++;
    if (t >= 100) {
      mSignInChecked = true;
      mAccount->checkSignIn();
    }
  }
  pollSession();
  const int32_t t = mIdleTicks++;
  // The counter runs from 0 to 49, so this happens on every 50th tick.
  if (t >= 49) {
    mIdleTicks = 0;
    setAppLinkClient(host_name(), isSending() ? "send" : "receive", kPluginVersion);
    startTransportReporter();
  }
}

// Hands the engine a configuration only when it differs from the last one, so it can be called on
// every tick. The valid flag makes the first call go through even if the parameters equal the
// initial mEngineConfig. Callers may already hold mLock, which is recursive.
void HalvernSession::configureEngine() {
  std::lock_guard lock(mLock);
  const EngineConfig c = configFromParams();
  if (!mEngineConfigValid || !(c == mEngineConfig)) {
    mEngine->configure(c);
    mEngineConfig = c;
    mEngineConfigValid = true;
  }
  // The level is not part of EngineConfig; ProcessBlock reads it from this atomic and ramps to it.
  mLevelDb.store(static_cast<float>(param(kStreamLevel).value()), std::memory_order_relaxed);
}

// Call with mLock held, as pollSession does: it reads mSessionId and the memo.
void HalvernSession::tickDiag() {
  DiagTickInputs in;
  in.engineStatus = [this] { return mEngine->status(); };
  in.inputs = mInputChannels.load(std::memory_order_relaxed);
  in.outputs = mOutputChannels.load(std::memory_order_relaxed);
  in.sampleRate = sample_rate();
  in.buffer = param(kBuffer).int_value();
  in.sessionId = mSessionId;
  in.version = kPluginVersion;
  plugin::tickDiag(mDiagMemo, mDiag, *mAccount, in, clock_);
}

void HalvernSession::pollSession() {
  std::lock_guard lock(mLock);
  if (mClosing) return;
  tickDiag();

  const AccountState account = mAccount->snapshot();
  // Only a change of the app's session counts. Remembering the id keeps later polls from joining
  // again a session the user has left here.
  if (account.viaApp && account.appSid != mAppSessionId) {
    mAppSessionId = account.appSid;
    if (!mAppSessionId.empty() && mAppSessionId != mSessionId) joinSession(mAppSessionId, true);
  }

  std::string link;
  bool renewal = false;
  // takeJoin comes first in the test, so a link that arrives after the user left is taken and
  // dropped, not kept for a later session.
  if (mAccount->takeJoin(link, renewal) && !mSessionId.empty()) {
    // A renewed link is handed to the running client without a new join; if the client has stopped
    // meanwhile, it is used for a full join.
    if (renewal && mEngine->client().running.load()) {
      mEngine->updateLink(link);
    } else {
      configureEngine();
      std::string error;
      if (!mEngine->join(link, error)) mNotice = error;
    }
  }

  std::string message;
  if (mAccount->takeMessage(message)) {
    mEngine->leave();
    mSessionId.clear();
    mJoined = false;
    mNotice = message;
    constexpr std::string_view kNoLonger = "You are no longer";
    // Reasons for takeEndedReason: 1 removed by the owner, 2 session ended, 3 a message starting
    // "You are no longer", 0 none of these.
    if (message == "This session has ended") {
      mEndedReason = 2;
    } else if (message.size() >= 17 && message.starts_with(kNoLonger)) {
      mEndedReason = 3;
    } else {
      mEndedReason = 0;
    }
  }

  // What follows concerns sessions joined by id. After joinLink mSessionId is empty, so no new
  // link is asked for here.
  if (mSessionId.empty() || !mEngine->client().running.load()) return;
  // The exchange clears the flag, so one move asks for one new link.
  if (mEngine->client().moving.exchange(false)) mAccount->rejoin();
  const ClientState state = mEngine->client().snapshot();
  if (state.state == kStopped) {
    if (state.status == kExpiredPrefix + serviceHost_) {
      // The expired status stays across polls, so the flag limits it to one request until the
      // client connects again or another session is joined.
      if (!mRejoinAsked) {
        mRejoinAsked = true;
        mAccount->rejoin();
      }
    } else if (state.status == kRemovedStatus || state.status == kEndedStatus) {
      const bool ended = state.status == kEndedStatus;
      mAccount->clearSession();
      mAccount->refreshSessions();
      mSessionId.clear();
      mEngine->leave();
      mJoined = false;
      mNotice = ended ? "The session owner ended this session." : "The session owner removed you from this session.";
      mEndedReason = ended ? 2 : 1;
    }
  } else if (state.state == kConnected) {
    mRejoinAsked = false;
  }
}

// User operations.

bool HalvernSession::joinLink(const std::string& link, std::string& error) {
  std::lock_guard lock(mLock);
  configureEngine();
  mEngine->client().autoHost.store(true);
  // On failure the remembered link and session id stay as they were.
  if (!mEngine->join(link, error)) return false;
  mSessionLink = link;
  // A session joined by link has no id here, which also turns off the account handling in
  // pollSession.
  mSessionId.clear();
  mAccount->clearSession();
  mJoined = true;
  return true;
}

void HalvernSession::joinSession(const std::string& sid, bool remember) {
  std::lock_guard lock(mLock);
  if (!isValidSessionId(sid)) return;
  if (mEngine->client().running.load()) mEngine->leave();
  mEngine->client().autoHost.store(remember);
  if (remember) rememberRecentSession(sid);
  mPendingSessionId.clear();
  // Set before the account manager is asked, because pollSession discards a link that arrives
  // while no session id is set.
  mSessionId = sid;
  mRejoinAsked = false;
  mJoined = true;
  mAccount->join(sid);
}

void HalvernSession::leaveSession() {
  std::lock_guard lock(mLock);
  mAccount->clearSession();
  mSessionId.clear();
  mPendingSessionId.clear();
  mEngine->leave();
  mJoined = false;
}

// Unlike leaveSession this keeps mSessionId, so the project still saves the session, marked as not
// joined.
void HalvernSession::stopStream() {
  std::lock_guard lock(mLock);
  mEngine->leave();
  mJoined = false;
}

int32_t HalvernSession::takeEndedReason() {
  std::lock_guard lock(mLock);
  return std::exchange(mEndedReason, 0);
}

std::string HalvernSession::takeNotice() {
  std::lock_guard lock(mLock);
  return std::exchange(mNotice, {});
}

std::string HalvernSession::currentSid() {
  std::lock_guard lock(mLock);
  return mSessionId;
}

std::string HalvernSession::savedSessionId() {
  std::lock_guard lock(mLock);
  return mPendingSessionId;
}

std::string HalvernSession::pastedLink() {
  std::lock_guard lock(mLock);
  return mSessionLink;
}

void HalvernSession::setParamFromUi(int index, double value) {
  if (index < 0 || index >= kNumParams) return;
  const kit::Param& p = param(index);
  begin_user_change(index);
  // Rounds to the step first and clamps after, since rounding can leave the range. With a step of
  // 1, 449.6 becomes 450; on Buffer 1600 ends as 1500.
  if (p.stepped() && p.spec().step > 0) value = std::round(value / p.spec().step) * p.spec().step;
  value = std::clamp(value, p.spec().min, p.spec().max);
  set_param_from_user(index, std::clamp(p.to_normalized(value), 0.0, 1.0));
  end_user_change(index);
  // A mode the editor picked goes to the relay now, not at the next idle
  // tick: the relay gives the host role only to a sending member, so "I
  // host" from Receive must be seen in Send before its host request.
  if (index == kMode) configureEngine();
  if (mEditorView) mEditorView->redraw();
}

// 3 is automatic, 0 FLAC or PCM, 1 Opus from 240 kbps up, 2 Opus below that. The 320 and 160 that
// applyQualityChoice sets therefore read back as 1 and 2.
int HalvernSession::hostQualityChoice() const {
  if (param(kAutoQuality).value() >= 0.5) return 3;
  if (param(kQuality).int_value() != 0) return 0;
  return param(kOpusBitrate).int_value() < 240 ? 2 : 1;
}

void HalvernSession::applyQualityChoice(int choice) {
  switch (choice) {
    case 0:
      setParamFromUi(kQuality, 1);
      setParamFromUi(kAutoQuality, 0);
      break;
    case 1:
    case 2:
      setParamFromUi(kQuality, 0);
      setParamFromUi(kOpusBitrate, choice == 1 ? 320 : 160);
      setParamFromUi(kAutoQuality, 0);
      break;
    default:
      setParamFromUi(kQuality, 1);
      setParamFromUi(kOpusBitrate, 320);
      setParamFromUi(kAutoQuality, 1);
  }
}

int HalvernSession::bufferChoice() const {
  switch (param(kBuffer).int_value()) {
    case 800: return 0;
    case 450: return 1;
    case 200: return 2;
    default: return 3;
  }
}

// Any choice outside 0 to 2 means a custom length. From a preset it moves to 600 ms, which
// bufferChoice reports as 3; a value already custom, say 700, is left alone.
void HalvernSession::applyBufferChoice(int choice) {
  constexpr int kChoices[] = {800, 450, 200};
  if (choice >= 0 && choice <= 2) {
    setParamFromUi(kBuffer, kChoices[choice]);
  } else if (bufferChoice() != 3) {
    setParamFromUi(kBuffer, 600);
  }
}

// Only checks and remembers the link; joining is a separate call to joinLink. A refused text
// leaves the earlier link in place.
bool HalvernSession::pasteLink(const std::string& text, std::string& error) {
  const ParsedSessionLink parsed = parseSessionLink(text, serviceHost_);
  if (parsed.ok) {
    std::lock_guard lock(mLock);
    mSessionLink = text;
    return true;
  }
  error = text.empty() ? "The clipboard is empty. Copy the session link on " + serviceHost_ + " first." : parsed.error;
  return false;
}

// Editor.

void HalvernSession::layoutEditor(void* graphics) {
  auto handle = std::make_unique<hui::EditorHandle>();
  handle->owner = mPort.get();
  mEditor = std::move(handle);
  // A plain pointer into mEditor, which owns the handle; the two must be cleared together.
  mEditorView = mEditor.get();
  if (auto* ui = static_cast<gui::Editor*>(graphics)) mEditor->root = &hui::layOutEditor(*ui, *mPort);
  mAccount->checkSignIn();
  mEditorView->redraw();
}

hui::PluginPort& HalvernSession::uiPort() { return *mPort; }

// The handle lets go of the root view first: the kit destroys the view with
// its editor after this, and no idle tick may reach it then.
void HalvernSession::OnUIClose() {
  if (mEditor) mEditor->root = nullptr;
  mEditorView = nullptr;
  mEditor.reset();
}

// Saved state.

bool HalvernSession::SerializeState(kit::Chunk& chunk) {
  std::lock_guard lock(mLock);
  if (!kit::serialize_params(params(), chunk)) return false;
  // A pending session counts as joined. Otherwise a project saved again before the user pressed
  // Join would lose its notice at the next load.
  const bool joined = !mSessionId.empty() ? mJoined : !mPendingSessionId.empty();
  appendSavedSession(chunk, !mSessionId.empty() ? mSessionId : mPendingSessionId, joined);
  return true;
}

int HalvernSession::UnserializeState(const kit::Chunk& chunk, int pos) {
  std::lock_guard lock(mLock);
  pos = kit::unserialize_params(params(), chunk, pos);
  if (pos < 0) return pos;
  SavedSession saved;
  pos = readSavedSession(chunk, pos, saved);
  // A part that was not recognised restores no session, but the position is still returned to the
  // caller. The parameters already read reach the engine at the next idle tick.
  if (pos < 0 || !saved.known) return pos;
  configureEngine();
  // A running client is left alone, so restoring a state does not cut off a live session.
  if (saved.inSession != 0 && !mEngine->client().running.load() && isValidSessionId(saved.sessionId)) {
    // Only a session on the recent list is joined without asking, and with remember false, so
    // autoHost is off. Another one waits as pending until the user presses Join.
    if (isRecentSession(saved.sessionId)) {
      mAccount->checkSignIn();
      joinSession(saved.sessionId, false);
    } else if (mSessionId.empty()) {
      mPendingSessionId = saved.sessionId;
      mNotice = kPendingNotice;
    }
  }
  return pos;
}

}  // namespace hv::plugin
