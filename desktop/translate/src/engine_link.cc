/*
 * Turns calls into JSON lines on the engine's standard input, and lines of its output into inbox
 * events. Every command passes through send_line, which holds the input lock for one whole write,
 * while a separate reader thread splits and parses the output. A start takes the output out of the
 * process, builds the link, attaches the reader and then says hello. A write that fails marks the
 * link as failed and kills the engine; its output then ends and the reader posts EngineEnd.
 * LocalEngine sits on top and remembers which models it has asked for.
 */
#include "desktop/translate/src/engine_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <bit>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/encoding.h"
#include "base/env.h"
#include "base/thread_name.h"
#include "base/utf8.h"
#include "desktop/translate/engine_launch.h"
#include "desktop/translate/rules/engine_reader.h"
#include "desktop/translate/rules/engine_spawn_spec.h"

namespace hv::translate {
namespace {

using Json = nlohmann::json;  // keys kept in byte order

// dump() without an indent puts the whole object on one line and escapes line feeds inside
// strings, so one command is one line. It throws on a string that is not valid UTF-8, so texts
// must be valid before they get here.
bool send(EngineLink& link, const Json& command) { return engine_send_line(link, command.dump()); }

}  // namespace

// Nothing else sees the link while it is made.
EngineLink::EngineLink(platform::SandboxedProcess process, std::chrono::milliseconds write_bound)
    : process_(std::move(process)), write_bound_(write_bound), input_(std::move(process_.input())) {
  // A blocking descriptor could hold a writer on a full pipe for longer than the bound. When the
  // mode cannot be set, the link starts out failed and each send returns false without writing.
  if (!platform::sandbox_set_nonblocking(input_.get())) failed_ = true;
}

// The order matters. The join waits for the reader, which runs until the output ends or its sink
// is closed, so the process has to be gone first. The two locks are taken in separate scopes,
// never one inside the other.
EngineLink::~EngineLink() {
  engine_cmd_quit(*this);
  {
    MutexLock lock(process_mu_);
    if (!process_.wait_exited(200)) process_.kill(2000);
  }
  {
    MutexLock lock(input_mu_);
    input_.reset();
  }
  if (reader_.joinable()) reader_.join();
}

bool EngineLink::send_line(std::string_view line) { return send_line(std::initializer_list<std::string_view>{line}); }

bool EngineLink::send_line(std::initializer_list<std::string_view> parts) {
  bool stalled = false;
  {
    MutexLock lock(input_mu_);
    // After a failure each sender leaves here at once, without waiting out the bound again.
    if (failed_ || !input_) return false;
    // One write for the whole line, from a buffer that keeps its capacity.
    line_.clear();
    for (std::string_view part : parts) line_ += part;
    line_ += '\n';
    if (platform::sandbox_write_all(input_.get(), line_, write_bound_)) return true;
    // The pipe may now hold half a line, so the flag is never cleared: a later command would be
    // joined to the broken one.
    failed_ = true;
    stalled = true;
  }
  // Runs after the input lock is released, since the process lock may not be taken under it. Only
  // the sender that set failed_ gets here, so one stall leads to one kill.
  if (stalled) kill_engine();
  return false;
}

// Takes the process lock alone, so it can answer while another thread is waiting in a write.
bool EngineLink::has_exited() {
  MutexLock lock(process_mu_);
  return process_.has_exited();
}

void EngineLink::kill_engine() {
  MutexLock lock(process_mu_);
  process_.kill(2000);
}

bool engine_send_line(EngineLink& link, std::string_view json) { return link.send_line(json); }
bool engine_cmd_hello(EngineLink& link) { return send(link, {{"cmd", "hello"}}); }
bool engine_cmd_quit(EngineLink& link) { return send(link, {{"cmd", "quit"}}); }
bool engine_cmd_stream_end(EngineLink& link) { return send(link, {{"cmd", "stream_end"}}); }

bool engine_cmd_load(EngineLink& link, uint64_t id, const std::vector<EngineFile>& files, bool vad, AsrChoice asr,
                     const std::vector<std::string>& pairs) {
  // Made as an array from the start: an empty file list is then written as [] and not as null. The
  // same holds for the empty object of `mt`.
  Json list = Json::array();
  for (const auto& f : files) list.push_back({{"path", f.path}, {"sha256", f.sha256}});
  Json mt = Json::object();
  // The pair "en-ru" becomes the member "en-ru": "mt/en-ru", the folder of its model.
  for (const auto& pair : pairs) mt[pair] = "mt/" + pair;
  Json cmd = {{"cmd", "load"}, {"id", id}, {"files", std::move(list)}, {"mt", std::move(mt)}};
  // A model that is not wanted has no key at all, rather than a null or empty one.
  if (vad) cmd["vad"] = "vad/silero_vad.onnx";
  if (asr == AsrChoice::kClassic) cmd["asr"] = "asr/parakeet";
  if (asr == AsrChoice::kStreaming) cmd["asr_stream"] = "asr/nemotron-streaming";
  return send(link, cmd);
}

bool engine_cmd_audio(EngineLink& link, std::span<const int16_t> samples) {
  // The engine reads the samples as 16-bit little-endian.
  std::string text;
  if constexpr (std::endian::native == std::endian::little) {
    text = base64_encode(ByteSpan(reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes()));
  } else {
    Bytes pcm;
    pcm.reserve(samples.size() * 2);
    // Low byte first, by way of uint16_t so that negative samples split cleanly: -2 is 0xFFFE and
    // goes out as FE, FF.
    for (int16_t s : samples) {
      pcm.push_back(uint8_t(uint16_t(s) & 0xFF));
      pcm.push_back(uint8_t(uint16_t(s) >> 8));
    }
    text = base64_encode(pcm);
  }
  // The line is put together by hand, as the JSON library would write it:
  // Base64 needs no escapes, and the library's writer, which checks its text
  // a character at a time, cost more than the encoding itself.
  return link.send_line({R"({"cmd":"audio","pcm":")", text, R"("})"});
}

bool engine_cmd_asr(EngineLink& link, uint64_t id, uint64_t from, uint64_t to) {
  return send(link, {{"cmd", "asr"}, {"id", id}, {"from", from}, {"to", to}});
}

bool engine_cmd_mt(EngineLink& link, uint64_t id, std::string_view pair, std::string_view text, uint32_t n) {
  // The beams are never fewer than the `n` asked for, and at least 4: n = 1 gives 4, n = 5 gives
  // 5.
  return send(link, {{"cmd", "mt"}, {"id", id}, {"pair", pair}, {"text", text}, {"n", n}, {"beams", n >= 5 ? n : 4}});
}

bool engine_cmd_stream_begin(EngineLink& link, uint64_t from, uint32_t chunk_ms, std::string_view lang) {
  return send(link, {{"cmd", "stream_begin"}, {"from", from}, {"chunk_ms", chunk_ms}, {"lang", lang}});
}

bool engine_cmd_stream_cut(EngineLink& link, uint64_t id, uint32_t seq) {
  return send(link, {{"cmd", "stream_cut"}, {"id", id}, {"seq", seq}});
}

// Blocks from read() do not match lines: a tail without a line feed stays in `line` until later
// blocks bring the rest. Text still there when the output ends is not handled as a line.
void engine_event_reader_thread(platform::Fd output, std::shared_ptr<TranslatorInbox> sink) {
  enum class Next { kGoOn, kOutputEnds, kSinkGone };
  std::string line;
  bool skipping = false;  // inside a line over the limit, which is not kept
  auto line_done = [&]() {
    Next next = Next::kGoOn;
    if (!skipping) {
      if (line.ends_with('\r')) line.pop_back();
      // Checked before the line is parsed. A bad line stops the loop, and the end is then reported
      // just as if the engine had exited.
      if (!utf8_valid(line)) {
        next = Next::kOutputEnds;
      } else if (line.size() <= kEngineLineMax) {
        // A line that gives no event is passed over. When the post fails the sink is closed, so
        // nobody would take an EngineEnd either and none is sent.
        if (auto event = translate_engine_reader(line); event && !sink->post(EngineOutput{std::move(*event)})) {
          next = Next::kSinkGone;
        }
      }
    }
    line.clear();
    skipping = false;
    return next;
  };
  char buf[8192];
  Next next = Next::kGoOn;
  while (next == Next::kGoOn) {
    const ssize_t n = read(output.get(), buf, sizeof buf);
    // A signal only interrupted the read. Other errors are treated like the end of the output.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, size_t(n));
    while (next == Next::kGoOn && !chunk.empty()) {
      const size_t nl = chunk.find('\n');
      const std::string_view part = chunk.substr(0, nl);
      // One byte over the limit may be the carriage return before the line feed.
      if (!skipping && line.size() + part.size() > kEngineLineMax + 1) {
        // Stays set until the line feed, so the rest of the line is dropped over however many
        // reads it takes; line_done then clears it for the next line.
        skipping = true;
        line.clear();
        line.shrink_to_fit();
      }
      if (!skipping) line.append(part);
      if (nl == std::string_view::npos) break;
      next = line_done();
      chunk.remove_prefix(nl + 1);
    }
  }
  // Closed before the end is posted. An engine still writing, after a bad line or a closed sink,
  // then gets an error instead of waiting on output nobody reads.
  output.reset();
  if (next != Next::kSinkGone) sink->post(EngineOutput{EngineEnd{}});
}

Result<std::unique_ptr<EngineLink>, std::string> translate_engine_start(platform::SandboxedProcess process,
                                                                        std::shared_ptr<TranslatorInbox> sink) {
  // Taken out before the process moves into the link, as the reader thread is to own it alone.
  platform::Fd output = std::move(process.output());
  auto link = std::make_unique<EngineLink>(std::move(process));
  try {
    // std::jthread throws std::system_error when no thread can be made. Leaving through the catch
    // destroys the link, which ends the engine.
    link->adopt_reader(std::jthread([output = std::move(output), sink = std::move(sink)]() mutable {
      set_current_thread_name("hv-tr-engine");
      engine_event_reader_thread(std::move(output), std::move(sink));
    }));
  } catch (const std::system_error& e) {
    return std::string("engine reader: ") + e.what();
  }
  // Sent once the reader is attached. If this write stalls, the engine is killed and the caller
  // hears of it as EngineEnd in the inbox, not through the result.
  engine_cmd_hello(*link);
  return link;
}

LocalEngine::LocalEngine(std::unique_ptr<EngineLink> link, std::vector<EngineFile> files)
    : link_(std::move(link)), files_(std::move(files)) {}

// Looks at the pack's file list, not at the disk. The folder has to be the one engine_cmd_load
// sends as "asr_stream".
bool LocalEngine::streaming_models_present() const {
  for (const char* name : {"encoder.int8.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "model.json"}) {
    const std::string path = std::string("asr/nemotron-streaming/") + name;
    if (std::none_of(files_.begin(), files_.end(), [&](const EngineFile& f) { return f.path == path; })) return false;
  }
  return true;
}

// Call this before ensure_loaded, which picks the recogniser from the value stored here. False for
// a `want` of true means that the pack lacks a file.
bool LocalEngine::use_streaming(bool want) {
  const bool on = want && streaming_models_present();
  streaming_ = on;
  return on;
}

bool LocalEngine::ensure_loaded(bool asr, std::optional<std::string> pair) {
  MutexLock lock(requested_mu_);
  const uint64_t id = next_load_id_.fetch_add(1);
  if (asr) {
    const bool streaming = streaming_;
    const std::string key = streaming ? "asr_stream" : "asr";
    if (requested_.insert(key).second) {
      // The voice detector goes with the first recogniser only. If "asr_stream" was loaded first
      // and "asr" follows after a fallback, the second load leaves it out.
      const bool vad = !requested_.count("vad");
      engine_cmd_load(*link_, id, files_, vad, streaming ? AsrChoice::kStreaming : AsrChoice::kClassic, {});
      requested_.insert("vad");
    }
  }
  // The name is tested before the insert, so another pair is neither loaded nor recorded. A
  // recorded one is not sent again by this object; a restarted engine gets a new LocalEngine with
  // an empty set.
  if (pair && (*pair == "en-ru" || *pair == "ru-en") && requested_.insert(*pair).second) {
    engine_cmd_load(*link_, id + 1, files_, false, AsrChoice::kNone, {*pair});
  }
  return true;
}

bool LocalEngine::stream_begin(uint64_t from, uint32_t chunk_ms, std::string_view lang) {
  return engine_cmd_stream_begin(*link_, from, chunk_ms, lang);
}
bool LocalEngine::stream_cut(uint64_t id, uint32_t seq) { return engine_cmd_stream_cut(*link_, id, seq); }
bool LocalEngine::stream_end() { return engine_cmd_stream_end(*link_); }
bool LocalEngine::audio(std::span<const int16_t> samples) { return engine_cmd_audio(*link_, samples); }
bool LocalEngine::asr(uint64_t id, uint64_t from, uint64_t to) { return engine_cmd_asr(*link_, id, from, to); }
bool LocalEngine::mt(uint64_t id, std::string_view pair, std::string_view text, uint32_t n) {
  return engine_cmd_mt(*link_, id, pair, text, n);
}

std::optional<std::filesystem::path> engine_exe_path(const std::filesystem::path& program_dir) {
  const auto path = program_dir / kEngineProgramName;
  std::error_code ec;
  // With an empty folder the path would be a bare file name, looked up in the working directory.
  // The error code form does not throw; a failed lookup counts as missing.
  if (program_dir.empty() || !std::filesystem::exists(path, ec)) return std::nullopt;
  return path;
}

Result<std::unique_ptr<EngineLink>, std::pair<std::string, std::string>> translate_engine_launch(
    const std::filesystem::path& program, const std::filesystem::path& pack, const std::filesystem::path& data_dir,
    std::shared_ptr<TranslatorInbox> sink) {
  // A failed launch and a failed reader thread share one code; only the text tells them apart.
  const auto fail = [](std::string text) { return std::pair<std::string, std::string>("sandbox_error", std::move(text)); };
  auto started = launch_engine_sandboxed(program, pack, kEnginePackName,
                                         engine_thread_count(std::thread::hardware_concurrency()),
                                         sandbox_file_permission_dirs(data_dir, env_get));
  if (!started) return fail(started.error());
  auto link = translate_engine_start(std::move(*started), std::move(sink));
  if (!link) return fail(link.error());
  return std::move(*link);
}

}  // namespace hv::translate
