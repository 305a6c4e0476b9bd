// The engine's use of ONNX Runtime: the runtime library loaded at run time, its
// one environment, sessions made with the engine's session options, tensors
// over the caller's own buffers, and Run with named inputs and outputs.
// Failures are raised as ModelError with the runtime's message; callers catch
// them at the boundary of a command. [worker] unless a method says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "voice-translate/src/model_interface.h"
#include "voice-translate/src/ort_api.h"

namespace hv::vt {

// A failure inside a model (loading or running it), with its text.
class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The loaded runtime library, its environment and a CPU memory description.
// Created once per process; released last.
class Runtime {
 public:
  // Loads the library at `library_path`, asks for the API table and creates
  // the environment (error-level logging, log id "halvern-vt"). Fails with a
  // text naming what went wrong.
  static Result<std::unique_ptr<Runtime>, std::string> load(const std::string& library_path);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void disable_telemetry();
  const ort::Api& api() const { return *api_; }
  ort::OrtEnv* env() const { return env_; }
  const ort::OrtMemoryInfo* cpu() const { return cpu_; }
  // Throws ModelError with the status's message (and releases it) when `status` is set.
  void check(ort::OrtStatus* status) const;

 private:
  Runtime() = default;
  const ort::Api* api_ = nullptr;
  ort::OrtEnv* env_ = nullptr;
  ort::OrtMemoryInfo* cpu_ = nullptr;
};

// An owned OrtValue.
class Value {
 public:
  Value() = default;
  Value(const Runtime& rt, ort::OrtValue* v) : rt_(&rt), v_(v) {}
  Value(Value&& o) noexcept : rt_(o.rt_), v_(o.v_) { o.v_ = nullptr; }
  Value& operator=(Value&& o) noexcept;
  ~Value();

  // A tensor over `data`, which must outlive the value; nothing is copied.
  static Value wrap_floats(const Runtime& rt, std::span<float> data, std::span<const int64_t> shape);
  static Value wrap_int64s(const Runtime& rt, std::span<int64_t> data, std::span<const int64_t> shape);
  static Value wrap_int32s(const Runtime& rt, std::span<int32_t> data, std::span<const int64_t> shape);

  ort::OrtValue* get() const { return v_; }
  // The tensor's dimensions; throws when it is no tensor.
  std::vector<int64_t> shape() const;
  // The tensor's floats; throws ModelError when the element type is not float.
  std::span<const float> floats() const;
  // The tensor's 64-bit integers; throws ModelError for another element type.
  std::span<const int64_t> int64s() const;

 private:
  std::pair<void*, size_t> typed_data(int want, const char* what) const;

  const Runtime* rt_ = nullptr;
  ort::OrtValue* v_ = nullptr;
};

// One model session.
class Session {
 public:
  // Creates the session from `model_path` with the engine's options and
  // `intra_threads` intra-op threads. Throws ModelError.
  Session(const Runtime& rt, const std::string& model_path, int intra_threads);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Throws ModelError, with the model's path and the tensor, when the model's
  // declared inputs and outputs do not fit `wanted` (see interface_mismatch).
  // Each model's loader checks it once, before its first run.
  void check_interface(const ModelInterface& wanted) const;

  // Runs with the given inputs and returns the named outputs in order. Throws ModelError.
  std::vector<Value> run(std::span<const char* const> input_names, std::span<const Value* const> inputs,
                         std::span<const char* const> output_names) const;

 private:
  ModelInterface declared() const;

  const Runtime& rt_;
  std::string path_;
  ort::OrtSession* session_ = nullptr;
};

// The file name of the runtime library and where the engine looks for it:
// beside the running program.
inline constexpr const char* kRuntimeLibraryName = "libonnxruntime.so.1";
std::string default_runtime_path();

}  // namespace hv::vt
