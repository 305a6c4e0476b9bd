// The line link to a running translation engine: commands written to its
// standard input (one compact JSON object a line, keys in byte order), its
// output read on "hv-tr-engine" and posted to the translator's inbox, and the
// engine object the translator uses (LocalEngine). A write that is not done
// within 2 s fails and ends the engine (a stalled engine must not hold the
// translator); its output then ends and the supervisor restarts it. [any]
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "desktop/translate/src/translate_engine.h"
#include "desktop/translate/src/translator_inbox.h"
#include "platform/sandbox/engine_sandbox.h"

namespace hv::translate {

inline constexpr std::chrono::milliseconds kEngineWriteBound{2000};

// Locks: the process lock is never taken while the input lock is held.
class EngineLink {
 public:
  // `write_bound`: how long a write may wait on a full pipe.
  explicit EngineLink(platform::SandboxedProcess process, std::chrono::milliseconds write_bound = kEngineWriteBound);
  // Sends "quit", gives the engine 200 ms, then kills it (engine_link_drop).
  ~EngineLink();
  EngineLink(const EngineLink&) = delete;
  EngineLink& operator=(const EngineLink&) = delete;

  // Writes `line` and a line feed; false when it could not be written whole
  // within the bound (the engine is then ended) or the link had failed.
  bool send_line(std::string_view line);
  // The same for a line given in parts, written out as one.
  bool send_line(std::initializer_list<std::string_view> parts);
  bool has_exited();
  // Keeps the thread that reads the engine's output ("hv-tr-engine"); the
  // destructor joins it once the engine has ended, which ends its output.
  void adopt_reader(std::jthread reader) { reader_ = std::move(reader); }

 private:
  void kill_engine();
  Mutex process_mu_;
  platform::SandboxedProcess process_ GUARDED_BY(process_mu_);
  const std::chrono::milliseconds write_bound_;
  Mutex input_mu_;
  platform::Fd input_ GUARDED_BY(input_mu_);
  bool failed_ GUARDED_BY(input_mu_) = false;
  std::string line_ GUARDED_BY(input_mu_);  // the line being written
  std::jthread reader_;
};

struct EngineFile {
  std::string path, sha256;
  bool operator==(const EngineFile&) const = default;
};
enum class AsrChoice { kNone, kClassic, kStreaming };

// The commands; each answers whether it was written.
bool engine_send_line(EngineLink& link, std::string_view json);
bool engine_cmd_hello(EngineLink& link);
bool engine_cmd_quit(EngineLink& link);
bool engine_cmd_stream_end(EngineLink& link);
bool engine_cmd_load(EngineLink& link, uint64_t id, const std::vector<EngineFile>& files, bool vad, AsrChoice asr,
                     const std::vector<std::string>& pairs);
bool engine_cmd_audio(EngineLink& link, std::span<const int16_t> samples);
bool engine_cmd_asr(EngineLink& link, uint64_t id, uint64_t from, uint64_t to);
bool engine_cmd_mt(EngineLink& link, uint64_t id, std::string_view pair, std::string_view text, uint32_t n);
bool engine_cmd_stream_begin(EngineLink& link, uint64_t from, uint32_t chunk_ms, std::string_view lang);
bool engine_cmd_stream_cut(EngineLink& link, uint64_t id, uint32_t seq);

// Reads the engine's output lines until it ends, posting each kept event to
// `sink` and then EngineEnd; stops at once when the sink is closed. A line
// over 1 MiB is skipped as it is read, never held; one that is not UTF-8 ends it.
void engine_event_reader_thread(platform::Fd output, std::shared_ptr<TranslatorInbox> sink);

// Starts the reader thread "hv-tr-engine" on the process's output and sends
// "hello". Error: "engine reader: " and the system's text.
Result<std::unique_ptr<EngineLink>, std::string> translate_engine_start(platform::SandboxedProcess process,
                                                                        std::shared_ptr<TranslatorInbox> sink);

// The translator's engine: the pack's file list, each model group asked for
// once, load ids from 2^40.
class LocalEngine final : public TranslateEngine {
 public:
  LocalEngine(std::unique_ptr<EngineLink> link, std::vector<EngineFile> files);
  bool ensure_loaded(bool asr, std::optional<std::string> pair) override;
  bool use_streaming(bool want) override;
  bool stream_begin(uint64_t from, uint32_t chunk_ms, std::string_view lang) override;
  bool stream_cut(uint64_t id, uint32_t seq) override;
  bool stream_end() override;
  bool audio(std::span<const int16_t> samples) override;
  bool asr(uint64_t id, uint64_t from, uint64_t to) override;
  bool mt(uint64_t id, std::string_view pair, std::string_view text, uint32_t n) override;

  // Whether the pack holds the five files of the streaming recogniser.
  bool streaming_models_present() const;
  EngineLink& link() { return *link_; }

 private:
  std::unique_ptr<EngineLink> link_;
  const std::vector<EngineFile> files_;
  Mutex requested_mu_;
  std::set<std::string> requested_ GUARDED_BY(requested_mu_);
  std::atomic<uint64_t> next_load_id_{uint64_t{1} << 40};
  std::atomic<bool> streaming_{false};
};

// "halvern-voice-translate" in `program_dir`, when it exists.
std::optional<std::filesystem::path> engine_exe_path(const std::filesystem::path& program_dir);

// Starts the engine of `program` on the pack folder `pack` (its name is the
// pack's, "translate-en-ru") in its sandbox, with the protected folders of
// `data_dir`; its events go to `sink`. Error: ("sandbox_error", the launch's text).
Result<std::unique_ptr<EngineLink>, std::pair<std::string, std::string>> translate_engine_launch(
    const std::filesystem::path& program, const std::filesystem::path& pack, const std::filesystem::path& data_dir,
    std::shared_ptr<TranslatorInbox> sink);

}  // namespace hv::translate
