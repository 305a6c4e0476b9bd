/*
 * Captures the music program on this computer for the program mix while the mix wants it. A thread
 * runs a round every 500 ms, which drops, checks or looks for a capture. Applications are
 * recognised by id, executable or display name through the rule tables, and the captured sound
 * goes straight into the mix's local input. If the member's shared sound already carries the
 * program, the own capture gives way. Captures are stopped on a separate thread where possible, so
 * a round need not wait for them.
 */
#include "desktop/audio/daw_capture.h"

#include <array>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/thread_name.h"
#include "base/unicode_space.h"
#include "desktop/audio/sound_sources.h"
#include "desktop/video/app_names.h"
#include "platform/audio/sleep.h"

namespace hv::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDawCaptureLog = "hv_engine::program";
constexpr auto kCycle = 500ms;
// Spaces both the searches and the checks that a captured application still runs, as each lists
// all applications.
constexpr auto kRecheck = 5s;

// A text to compare with and the name it yields; both are in lower case, because the input is
// folded before it is compared.
struct Rule {
  std::string_view text;
  std::string_view daw;
};

// Matched from the start of the id, so ids that carry on after the text, such as with a version,
// still match.
constexpr std::array<Rule, 12> kIdPrefixes = {{
    {"com.image-line.flstudio", "fl studio"},
    {"com.ableton.live", "ableton live"},
    {"com.apple.logic", "logic pro"},
    {"com.apple.garageband", "garageband"},
    {"com.cockos.reaper", "reaper"},
    {"com.bitwig.", "bitwig studio"},
    {"com.presonus.studioone", "studio one"},
    {"com.steinberg.cubase", "cubase"},
    {"com.steinberg.nuendo", "nuendo"},
    {"com.avid.protools", "pro tools"},
    {"com.reasonstudios.", "reason"},
    {"com.propellerheads.reason", "reason"},
}};

// Compared with the whole file name, unlike the prefixes below.
constexpr std::array<Rule, 7> kFileNames = {{
    {"fl.exe", "fl studio"},
    {"fl64.exe", "fl studio"},
    {"reaper.exe", "reaper"},
    {"reason.exe", "reason"},
    {"protools.exe", "pro tools"},
    {"studio one.exe", "studio one"},
    {"bitwig studio.exe", "bitwig studio"},
}};

// File names that end with ".exe" and begin with the text.
constexpr std::array<Rule, 4> kFilePrefixes = {{
    {"ableton live", "ableton live"},
    {"cubase", "cubase"},
    {"nuendo", "nuendo"},
    {"fl studio", "fl studio"},
}};

constexpr std::array<Rule, 10> kNamePrefixes = {{
    {"fl studio", "fl studio"},
    {"ableton live", "ableton live"},
    {"logic pro", "logic pro"},
    {"garageband", "garageband"},
    {"reaper", "reaper"},
    {"bitwig studio", "bitwig studio"},
    {"studio one", "studio one"},
    {"cubase", "cubase"},
    {"nuendo", "nuendo"},
    {"pro tools", "pro tools"},
}};

// Trimmed, with ASCII letters in lower case (every rule is ASCII).
std::string folded(std::string_view text) {
  std::string out(trim_unicode_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Goes from the strongest evidence to the weakest: id prefix, executable, then display name. The
// first hit wins, so a display name cannot override a known id.
std::optional<std::string> daw_app_lookup(std::string_view id_in, std::string_view name_in) {
  const std::string id = folded(id_in);
  for (const Rule& r : kIdPrefixes) {
    if (id.starts_with(r.text)) return std::string(r.daw);
  }
  // Both separators count, so paths of either style work: "D:\Audio\Cubase.exe" folds and is cut
  // to "cubase.exe", which matches the "cubase" prefix. An id without a separator is used whole.
  const size_t slash = id.find_last_of("/\\");
  const std::string_view file = slash == std::string::npos ? std::string_view(id) : std::string_view(id).substr(slash + 1);
  for (const Rule& r : kFileNames) {
    if (file == r.text) return std::string(r.daw);
  }
  if (file.ends_with(".exe")) {
    for (const Rule& r : kFilePrefixes) {
      if (file.starts_with(r.text)) return std::string(r.daw);
    }
  }
  // The Linux hosts by their executables, and those under Wine by their
  // Windows programs' names.
  if (const auto host = video::linux_music_host(file)) return std::string(host->daw);
  const std::string name = folded(name_in);
  for (const Rule& r : kNamePrefixes) {
    if (name.starts_with(r.text)) return std::string(r.daw);
  }
  // Accepted only as the whole name; as a prefix it would catch every name that begins with
  // "live".
  if (name == "live") return std::string("ableton live");
  return std::nullopt;
}

// Prefers the application that fits the reported name and otherwise returns the first one
// recognised, or none when no application is.
std::optional<size_t> daw_app_identify(std::span<const SoundApp> apps, std::string_view reported_daw) {
  const std::string reported = folded(reported_daw);
  std::optional<size_t> first;
  for (size_t i = 0; i < apps.size(); ++i) {
    const std::optional<std::string> daw = daw_app_lookup(apps[i].id, apps[i].name);
    if (!daw) continue;
    if (!first) first = i;
    // With nothing reported the first hit decides; an empty text would be found in every name
    // anyway.
    if (reported.empty()) break;
    // Either text may contain the other: a reported "live" lies within "ableton live", and a
    // longer reported title may contain the short name.
    if (daw->find(reported) != std::string::npos || reported.find(*daw) != std::string::npos) return i;
  }
  return first;
}

bool sound_spec_carries_daw(bool share_running, const SoundSpec* spec, std::string_view id) {
  if (!share_running || spec == nullptr) return false;
  // Sharing the whole computer covers every id, as that capture does not apply the exclusion list.
  return spec->mode == "computer" || spec->app == id || spec->app2 == id;
}

void program_daw_capture_stop_async(platform::SoundCapture capture, ThreadGroup* threads) {
  // Held by a shared pointer, so the capture is still here to be stopped in place when the thread
  // cannot be spawned.
  auto held = std::make_shared<platform::SoundCapture>(std::move(capture));
  if (!threads || !threads->spawn("hv-program-daw-stop", [held] { held->stop(); })) held->stop();
}

DawCaptureRounds::DawCaptureRounds(Clock& clock, platform::SoundCaptureOptions options, ThreadGroup* threads)
    : clock_(clock), options_(options), threads_(threads) {}

DawCaptureRounds::~DawCaptureRounds() { release(); }

// Clears the id together with the capture; round reads the id without a check whenever a capture
// exists.
void DawCaptureRounds::release() {
  if (capture_) program_daw_capture_stop_async(std::move(*capture_), threads_);
  capture_.reset();
  captured_id_.reset();
}

void DawCaptureRounds::report(DawCaptureSession& session, DawCaptureState state) {
  // Rounds repeat the same state often; only a change reaches the program and is published.
  if (state == reported_) return;
  reported_ = state;
  program_set_daw_capture_state(session.program(), state);
  session.publish_state();
}

// Returns false only when the session is gone, which ends the thread's loop. Without a session
// there is nobody to report to, so the capture is just released.
bool DawCaptureRounds::round(DawCaptureHost& host) {
  const std::shared_ptr<DawCaptureSession> session = host.session();
  if (!session) {
    release();
    return false;
  }
  const Clock::TimePoint now = clock_.now();
  if (!program_wants_daw_capture(session->program())) {
    if (capture_) {
      log_info(kDawCaptureLog, "program mix: DAW capture stopped");
      release();
    }
    report(*session, DawCaptureState::kIdle);
    // Forgetting the last search lets the next round that finds the capture wanted again search at
    // once.
    last_search_.reset();
    return true;
  }
  if (capture_) {
    // Checked every round rather than every 5 s, so the program is not mixed in twice for long
    // once a share carries it.
    if (session->carries_daw(*captured_id_)) {
      log_info(kDawCaptureLog, "program mix: the shared sound carries the DAW; own capture stopped");
      release();
      report(*session, DawCaptureState::kCovered);
    } else if (now - last_check_ >= kRecheck) {
      last_check_ = now;
      bool present = false;
      for (const SoundApp& app : list_sound_apps(*host.sound_backend())) present = present || app.id == *captured_id_;
      if (!present) {
        log_info(kDawCaptureLog, "program mix: the DAW app is gone; looking again");
        release();
        report(*session, DawCaptureState::kUnavailable);
        // The next round searches at once instead of waiting out the 5 s, in case the program was
        // restarted.
        last_search_.reset();
      }
    }
    return true;
  }
  if (!last_search_ || now - *last_search_ >= kRecheck) search(host, *session, now);
  return true;
}

void DawCaptureRounds::search(DawCaptureHost& host, DawCaptureSession& session, Clock::TimePoint now) {
  // Set before the attempt, so a failed search also waits 5 s before the next.
  last_search_ = now;
  // Only from idle: a retry after a failure keeps showing the failure instead of flickering to
  // starting every 5 s.
  if (reported_ == DawCaptureState::kIdle) report(session, DawCaptureState::kStarting);
  const std::shared_ptr<platform::SoundCaptureBackend> backend = host.sound_backend();
  const std::vector<SoundApp> apps = list_sound_apps(*backend);
  const std::optional<size_t> found = daw_app_identify(apps, host.reported_daw());
  if (!found) {
    // Logged on the change only, not on every fruitless retry.
    if (reported_ != DawCaptureState::kUnavailable) log_info(kDawCaptureLog, "program mix: no DAW app found");
    report(session, DawCaptureState::kUnavailable);
    return;
  }
  const SoundApp& app = apps[*found];
  if (session.carries_daw(app.id)) {
    report(session, DawCaptureState::kCovered);
    return;
  }
  // The consumer owns a share of the input, so the input lives as long as the capture may still
  // push into it.
  std::shared_ptr<ProgramInput> input = session.program().inputs()[kProgramDawLocal];
  auto capture = sound_capture_start(
      backend, SoundTargetApp{app.id},
      [input = std::move(input)](std::span<const float> stereo) { program_push_sounds(*input, stereo); }, options_);
  if (!capture) {
    log_warn(kDawCaptureLog, "program mix: DAW capture failed: {}", capture.error());
    report(session, DawCaptureState::kUnavailable);
    return;
  }
  log_info(kDawCaptureLog, "program mix: capturing the DAW app '{}'", app.name);
  capture_ = std::move(*capture);
  captured_id_ = app.id;
  // Read afresh, because listing and starting take time after `now` was read.
  last_check_ = clock_.now();
  report(session, DawCaptureState::kCapturing);
}

// The thread refers to the clock and the thread group, so both must outlive it; the host is
// shared. It sleeps before each round and looks for a stop request after the sleep, so a stop
// starts no further round.
void program_daw_capture_start(std::shared_ptr<DawCaptureHost> host, Clock& clock, ThreadGroup& threads) {
  (void)threads.spawn("hv-program-daw", [host = std::move(host), &clock, &threads](std::stop_token stop) {
    DawCaptureRounds rounds(clock, {}, &threads);
    do {
      ThreadGroup::sleep_for(stop, kCycle);
    } while (!stop.stop_requested() && rounds.round(*host));
  });
}

}  // namespace hv::audio
