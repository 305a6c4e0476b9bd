// The "load" command: builds the manifest of expected digests, checks every
// path and every file before it is opened, creates the models and installs
// them. A command that stops part-way keeps what it installed before.
#include <nlohmann/json.hpp>

#include "voice-translate/src/command_fields.h"
#include "voice-translate/src/engine_state.h"
#include "voice-translate/src/model_files.h"

namespace hv::vt {
namespace {

constexpr const char* kAsrFiles[] = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};
constexpr const char* kAsrStreamFiles[] = {"encoder.int8.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt",
                                           "model.json"};
constexpr const char* kMtFiles[] = {"encoder.int8.onnx", "decoder.int8.onnx", "source.spm", "vocab.txt", "mt.json"};

// Ends the command after its one error event has been written.
struct Stop {};

class Loader {
 public:
  Loader(EngineState& state, const nlohmann::json& id) : state_(state), id_(id) {}

  // Fills the manifest from "files"; an entry with a bad path or a digest not
  // 64 characters long (or a field of the wrong type) stops with "bad_path".
  void read_manifest(const nlohmann::json& cmd) {
    auto files = cmd.find("files");
    if (files == cmd.end()) return;
    if (!files->is_array()) fail("bad_path", "files");
    for (const nlohmann::json& entry : *files) {
      if (!entry.is_object()) fail("bad_path", "files");
      auto path = text_field(entry, "path", "");
      auto sha = text_field(entry, "sha256", "");
      if (!path) fail("bad_path", "files");
      if (!sha || !is_pack_relative_path(*path) || sha->size() != 64) fail("bad_path", *path);
      manifest_.insert_or_assign(*path, *sha);
    }
  }

  void verify(const std::string& relative) {
    switch (check_model_file(manifest_, state_.pack, relative)) {
      case FileCheck::kOk:
        return;
      case FileCheck::kMissing:
        fail("model_missing", relative + " is not in the pack manifest");
      case FileCheck::kChecksum:
        fail("model_checksum", relative);
    }
  }

  template <size_t N>
  void verify_folder(const std::string& folder, const char* const (&files)[N]) {
    for (const char* file : files) verify(folder + "/" + file);
  }

  // A folder value that is not text or breaks the path rule stops with "bad_path".
  std::string folder_of(const nlohmann::json& value) {
    if (!value.is_string()) fail("bad_path", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::string folder = value.get<std::string>();
    if (!is_pack_relative_path(folder)) fail("bad_path", folder);
    return folder;
  }

  const Runtime& runtime() {
    if (!state_.runtime) throw ModelError(state_.runtime_error);
    return *state_.runtime;
  }

  [[noreturn]] void fail(std::string_view code, std::string_view message) {
    state_.out.emit_error(id_, code, message);
    throw Stop{};
  }

 private:
  EngineState& state_;
  const nlohmann::json& id_;
  LoadManifest manifest_;
};

}  // namespace

void load_models(EngineState& state, const nlohmann::json& cmd) {
  const auto start = state.clock.now();
  const nlohmann::json id = command_id(cmd);
  Loader loader(state, id);
  nlohmann::json models = nlohmann::json::array();
  try {
    loader.read_manifest(cmd);
    try {
      if (auto it = cmd.find("vad"); it != cmd.end()) {
        const std::string path = loader.folder_of(*it);
        loader.verify(path);
        const Runtime& rt = loader.runtime();
        MutexLock lock(state.vad_mu);
        state.vad = std::make_unique<Vad>(rt, state.pack + "/" + path);
        state.has_vad = true;
        models.push_back("vad");
      }
      if (auto it = cmd.find("asr"); it != cmd.end()) {
        const std::string folder = loader.folder_of(*it);
        loader.verify_folder(folder, kAsrFiles);
        state.offline_asr = offline_asr_load(loader.runtime(), state.pack + "/" + folder, state.threads);
        state.has_asr = true;
        models.push_back("asr");
      }
      if (auto it = cmd.find("asr_stream"); it != cmd.end()) {
        const std::string folder = loader.folder_of(*it);
        loader.verify_folder(folder, kAsrStreamFiles);
        std::unique_ptr<StreamingAsr> asr;
        try {
          asr = streaming_asr_load(loader.runtime(), state.pack + "/" + folder, state.threads, state.clock);
        } catch (const std::exception& e) {
          loader.fail("model_error", std::string("asr_stream: ") + e.what());
        }
        {
          MutexLock lock(state.stream_asr_mu);
          std::swap(state.streaming_asr, asr);
          state.stream_active.exchange(false);  // a stream in progress ends without an event
          state.has_asr_stream = true;
        }
        models.push_back("asr_stream");  // the old recogniser is released here, outside the lock
      }
      if (auto it = cmd.find("mt"); it != cmd.end()) {
        if (!it->is_object()) throw ModelError("mt: not an object");
        // The object's members come sorted by pair name.
        for (const auto& [pair, value] : it->items()) {
          const std::string folder = loader.folder_of(value);
          if (pair != "en-ru" && pair != "ru-en") loader.fail("bad_path", folder);
          loader.verify_folder(folder, kMtFiles);
          state.mt[pair] = mt_load(loader.runtime(), state.pack + "/" + folder, state.threads);
          models.push_back(pair);
        }
      }
    } catch (const Stop&) {
      throw;
    } catch (const std::exception& e) {
      loader.fail("model_error", e.what());
    }
  } catch (const Stop&) {
    return;
  }
  state.out.write_event_line(
      {{"event", "loaded"}, {"id", id}, {"models", std::move(models)}, {"ms", elapsed_ms(state.clock, start)}});
}

}  // namespace hv::vt
