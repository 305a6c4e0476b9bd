// The local recording: one at a time in the process. recorder_start names and
// creates the recording's folder and files and starts the writer thread
// "hv-rec"; the media taps reach that thread through one process-wide slot,
// only trying its lock, so audio threads never wait; recorder_stop finishes
// the files and returns the saved ones.
//
// Files of a recording with base name N, in the folder N of the Music product
// folder: N + ".mov" (picture on) or N + " - mix.wav", the stems
// N + " - DAW and app audio.wav", " - other voices.wav", " - my microphone.wav"
// (stems on), and N + " - reels.mov" in the Videos product folder (reels on).
// A file of an earlier recording is never reused: when any of the names
// exists, every file of the new recording takes N + " (2)", " (3)", ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"
#include "desktop/recording/src/rec_msg.h"

namespace hv::recording {

struct RecorderOptions {
  std::string title;        // the session's title; may be empty
  std::string stamp;        // "YYYY-MM-DD HH-MM" from the interface, or empty
  uint32_t sample_rate = 0;  // the output device's; outside 8000..192000 means 48000
  bool picture = false;
  bool stems = false;
  bool reels = false;
  // Asked for a key picture of the screen, on the writer thread, while the
  // movie waits for one (at its start, after a pause, after a picture lost on
  // its way): at the first picture it cannot write, then at most once a
  // second until a key picture comes. Must not wait for long. May be empty.
  std::function<void()> ask_key_picture;
};

struct RecStatus {
  bool on = false;
  uint64_t secs = 0;
  uint64_t bytes = 0;  // the main movie's size so far; 0 without one
  std::string dir;
  std::string error;  // the first write error as a user text
  uint64_t dropped = 0;
  bool paused = false;
  bool operator==(const RecStatus&) const = default;
};

// Where recordings go and which clock the writer reads. The program uses
// recorder_places(); tests pass folders and a clock of their own.
struct RecorderPlaces {
  std::filesystem::path music_dir;
  std::filesystem::path videos_dir;
  const Clock* clock = nullptr;
};
RecorderPlaces recorder_places();

struct RecorderShared;
struct RecorderThreadResult;

// A running recording. Discarding it without recorder_stop stops the
// recording the same way and throws the list away. [main, command pool]
class RecorderHandle {
 public:
  RecorderHandle(RecorderHandle&&) noexcept;
  RecorderHandle& operator=(RecorderHandle&&) noexcept;
  ~RecorderHandle();

  const std::filesystem::path& folder() const { return folder_; }
  RecStatus status() const;

 private:
  friend Result<RecorderHandle, std::string> recorder_start(const RecorderOptions&, const RecorderPlaces&);
  friend std::vector<std::filesystem::path> recorder_stop(RecorderHandle&);
  RecorderHandle(std::filesystem::path folder, std::shared_ptr<RecorderShared> shared, std::thread thread);
  std::vector<std::filesystem::path> stop();

  std::filesystem::path folder_;
  std::shared_ptr<RecorderShared> shared_;
  std::thread thread_;
  std::shared_ptr<RecorderThreadResult> files_;
};

// Creates the folder and files and starts "hv-rec"; a link still in the slot
// is replaced (its writer sees its queue close and finishes). The error is
// the failing step's text; what was made before stays on disk.
Result<RecorderHandle, std::string> recorder_start(const RecorderOptions& options,
                                                   const RecorderPlaces& places = recorder_places());
// Stops the recording and returns the saved files: the main movie, the reels
// movie, then this recording's other files in the folder. Never fails; the
// list is empty when the writer ended abnormally.
std::vector<std::filesystem::path> recorder_stop(RecorderHandle& handle);

// Whether a recording runs. Only tries the slot's lock: false at once when
// another thread holds it. [any, audio]
bool recorder_is_active() noexcept;
// Sets the running recording's paused flag; waits for the slot. Nothing without
// one. True when this resumed a paused recording that takes screen pictures:
// its movie then waits for a key picture, which the caller asks for.
bool recorder_set_paused(bool paused);

// The taps. Each tries the slot's lock and the queue without waiting; a full
// queue (or no free sample block) drops the message and counts it. [any]
void recorder_send(RecMsg&& message) noexcept;
// A screen picture (the member's own from the session's encoder, or the
// received one) while the picture or reels option is on.
void recorder_offer_picture(ByteSpan data, uint8_t key, uint16_t width, uint16_t height);
// A camera picture while the reels option is on.
void recorder_offer_camera(uint32_t peer, ByteSpan data);
// The output render's room sound as stereo pairs and the voices of the same
// frames (the shorter length counts). [audio] Never allocates.
void recorder_offer_playback(std::span<const float> stereo, std::span<const float> voices) noexcept;
// One voice cycle's microphone block at the output rate. [audio] Never allocates.
void recorder_offer_mic(std::span<const float> samples) noexcept;

// "YYYY-MM-DD HH-MM" stamp (or the UTC time of `now` + " UTC"), one space,
// the title reduced to letters, digits, " -_.()" (at most 60 characters,
// "Session" when nothing is left).
std::string recording_base_name(std::string_view title, std::string_view stamp, Clock::WallTime now);

// "Halvern Session" inside the user's Music and Videos folders: under
// USERPROFILE when set; else the XDG music and videos folders; else
// $HOME/Music and $HOME/Videos; else the temporary folder. Creates nothing.
std::filesystem::path recordings_dir_music();
std::filesystem::path recordings_dir_videos();

// Whether the canonical form of `path` lies in (or is) one of the two product
// folders; anything that has no canonical form is outside.
bool is_recording_folder(const std::filesystem::path& path);

}  // namespace hv::recording
