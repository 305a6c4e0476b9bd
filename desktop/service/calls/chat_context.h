// What the chat commands and downloads use of the desktop shell's shared
// state, handed in by the shell: the one service client, the stored device
// token, the file rule of the session handle it holds, the current session,
// the download registry and saved files, the "chat-dl" event and the time
// source of the download waits. Each accessor takes the shell's own lock for
// the read only. Shared by reference; must outlive every download thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_group.h"
#include "desktop/service/calls/api_client.h"

namespace hv::service {

// The downloads running, by file id, each with its cancel flag, and the
// files downloads have saved. [any]
class ChatDownloads {
 public:
  // A new cancel flag, or nothing when `fid` already runs.
  std::shared_ptr<std::atomic<bool>> start(const std::string& fid);
  void finish(const std::string& fid);
  // Sets the flag of `fid`'s download when one runs.
  void cancel(const std::string& fid);
  // Sets the flag of every running download (the owner is going away).
  void cancel_all();
  void saved(std::filesystem::path path);
  // The saved file `path` names, compared component by component: a path
  // that differs only in repeated or trailing separators matches.
  std::optional<std::filesystem::path> find_saved(const std::filesystem::path& path) const;
  bool was_saved(const std::filesystem::path& path) const { return find_saved(path).has_value(); }
  // Download threads count themselves in and out; the owner waits for none
  // to run before it goes away.
  void thread_started();
  void thread_ended();
  void wait_idle();
  // Where the download threads run; joined before the rest goes.
  ThreadGroup& threads() { return threads_group_; }

 private:
  mutable Mutex mu_;
  CondVar idle_;
  int threads_ GUARDED_BY(mu_) = 0;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> running_ GUARDED_BY(mu_);
  std::vector<std::filesystem::path> saved_ GUARDED_BY(mu_);
  ThreadGroup threads_group_;  // last: its threads use the members above
};

struct ChatContext {
  std::shared_ptr<const ApiClient> client;
  // The stored device token, or "signed_out".
  std::function<Result<std::string, std::string>()> device_token;
  // The `files` rule of the held session handle's room, or nothing without one.
  std::function<std::optional<std::string>()> session_file_rule;
  // The id of the session the program is in, or nothing.
  std::function<std::optional<std::string>()> current_session;
  // Emits an event with its payload to every window.
  std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
  // The member's Downloads folder, or nothing (see downloads_folder()).
  std::function<std::optional<std::filesystem::path>()> downloads_folder;
  Clock* clock = nullptr;
  // Waits for about the given time; the program sleeps, tests move a fake clock.
  std::function<void(std::chrono::milliseconds)> pause;
  ChatDownloads downloads;
};

// The Downloads folder of this system: XDG_DOWNLOAD_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config) when it exists as a folder,
// else ~/Downloads, made when nothing of that name is there; nothing when
// ~/Downloads cannot be made.
std::optional<std::filesystem::path> downloads_folder();

}  // namespace hv::service
