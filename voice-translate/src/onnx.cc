/*
 * Wraps the C interface of ONNX Runtime so that handles have owners and failed statuses become
 * ModelError. Runtime::load opens the library and fetches the function table through which the
 * other calls go. Values and sessions keep a pointer or reference to that Runtime, so it must
 * outlive them. A caller wraps its buffers as values, passes them to Session::run and reads the
 * returned values through typed spans. Statuses, names and type descriptions handed out by the
 * runtime must be released by hand, which shapes the order of many steps here.
 */
#include "voice-translate/src/onnx.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace hv::vt {
namespace {

// Releases a session-options object when the scope ends, also on a throw.
struct OptionsHolder {
  const ort::Api& api;
  ort::OrtSessionOptions* options = nullptr;
  ~OptionsHolder() {
    if (options) api.ReleaseSessionOptions(options);
  }
};

// Consumes the status: the text belongs to it, so it is copied before the release, and the caller
// must not use the status again.
std::string take_message(const ort::Api& api, ort::OrtStatus* status) {
  const char* text = api.GetErrorMessage(status);
  std::string message = text ? text : "onnx runtime error";
  api.ReleaseStatus(status);
  return message;
}

// Releases what the runtime hands out about one of a model's tensors, also on a throw.
struct TensorInfoHolder {
  const ort::Api& api;
  ort::OrtAllocator* allocator = nullptr;
  char* name = nullptr;
  ort::OrtTypeInfo* type = nullptr;
  ~TensorInfoHolder() {
    if (name) {
      // Freeing can itself return a status; it is released and dropped, since a destructor must
      // not throw.
      if (ort::OrtStatus* s = api.AllocatorFree(allocator, name)) api.ReleaseStatus(s);
    }
    if (type) api.ReleaseTypeInfo(type);
  }
};

// The name, element type and dimensions a model declares for one input or
// output; element type 0 when it is no tensor.
TensorSpec declared_tensor(const Runtime& rt, const ort::OrtSession* session, size_t index, bool input) {
  // The holder exists before the first call that can throw, so a failure half-way still frees the
  // name and the type description.
  const ort::Api& api = rt.api();
  TensorInfoHolder info{api};
  rt.check(api.GetAllocatorWithDefaultOptions(&info.allocator));
  rt.check(input ? api.SessionGetInputName(session, index, info.allocator, &info.name)
                 : api.SessionGetOutputName(session, index, info.allocator, &info.name));
  rt.check(input ? api.SessionGetInputTypeInfo(session, index, &info.type)
                 : api.SessionGetOutputTypeInfo(session, index, &info.type));
  TensorSpec t;
  t.name = info.name ? info.name : "";
  const ort::OrtTensorTypeAndShapeInfo* tensor = nullptr;
  // A non-tensor type gives a null pointer rather than an error. The result is a view into
  // info.type, so it has no release of its own.
  rt.check(api.CastTypeInfoToTensorInfo(info.type, &tensor));
  if (!tensor) return t;
  size_t rank = 0;
  rt.check(api.GetTensorElementType(tensor, &t.element_type));
  rt.check(api.GetDimensionsCount(tensor, &rank));
  // The rank is asked for first because the caller supplies the array; a scalar has rank 0 and
  // gives no dimensions.
  std::vector<int64_t> dims(rank);
  rt.check(api.GetDimensions(tensor, dims.data(), rank));
  t.dims = std::move(dims);
  return t;
}

}  // namespace

Result<std::unique_ptr<Runtime>, std::string> Runtime::load(const std::string& library_path) {
  if (library_path.empty()) return std::string("onnx runtime: no library path");
  // The library stays loaded for the life of the process; unloading a runtime
  // with live threads and static state is not safe.
  void* handle = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Read at once, as dlerror reports only the latest failure and clears it.
    const char* why = dlerror();
    return std::string("onnx runtime: cannot load ") + library_path + (why ? std::string(": ") + why : "");
  }
  using GetApiBase = const ort::ApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
  if (!get_base) return std::string("onnx runtime: OrtGetApiBase missing in ") + library_path;
  const ort::ApiBase* base = get_base();
  // GetApi returns null when the library is too old for the requested version, so the message
  // below names the version found.
  const ort::Api* api = base ? base->GetApi(ort::kApiVersion) : nullptr;
  if (!api) {
    const char* version = base && base->GetVersionString ? base->GetVersionString() : "unknown";
    return std::string("onnx runtime: version ") + version + " lacks API 23";
  }
  // The constructor is private, so make_unique can't reach it. From here on an early return
  // destroys `rt`, whose destructor releases whatever was created; api_ is set first because the
  // destructor calls through it.
  std::unique_ptr<Runtime> rt(new Runtime());
  rt->api_ = api;
  if (ort::OrtStatus* s = api->CreateEnv(ort::kLoggingLevelError, "halvern-vt", &rt->env_)) {
    return "onnx runtime: " + take_message(*api, s);
  }
  if (ort::OrtStatus* s = api->CreateCpuMemoryInfo(ort::kArenaAllocator, ort::kMemTypeDefault, &rt->cpu_)) {
    return "onnx runtime: " + take_message(*api, s);
  }
  return rt;
}

Runtime::~Runtime() {
  if (cpu_) api_->ReleaseMemoryInfo(cpu_);
  if (env_) api_->ReleaseEnv(env_);
}

void Runtime::disable_telemetry() {
  // A failure here is ignored on purpose: the status is only released, not raised.
  if (ort::OrtStatus* s = api_->DisableTelemetryEvents(env_)) api_->ReleaseStatus(s);
}

// A null status means success. A set one is always consumed, so callers never release what they
// pass here.
void Runtime::check(ort::OrtStatus* status) const {
  if (status) throw ModelError(take_message(*api_, status));
}

// Releases the tensor held so far, then takes over the other's. Without the self check, a
// self-move would release the tensor and then lose the pointer.
Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    if (v_) rt_->api().ReleaseValue(v_);
    rt_ = o.rt_;
    v_ = o.v_;
    o.v_ = nullptr;
  }
  return *this;
}

Value::~Value() {
  if (v_) rt_->api().ReleaseValue(v_);
}

// The length goes in as bytes, the shape as element counts: a shape of {2, 1, 640} needs 1,280
// floats, or 5,120 bytes.
Value Value::wrap_floats(const Runtime& rt, std::span<float> data, std::span<const int64_t> shape) {
  ort::OrtValue* v = nullptr;
  rt.check(rt.api().CreateTensorWithDataAsOrtValue(rt.cpu(), data.data(), data.size_bytes(), shape.data(),
                                                   shape.size(), ort::kElementFloat, &v));
  return Value(rt, v);
}

Value Value::wrap_int64s(const Runtime& rt, std::span<int64_t> data, std::span<const int64_t> shape) {
  ort::OrtValue* v = nullptr;
  rt.check(rt.api().CreateTensorWithDataAsOrtValue(rt.cpu(), data.data(), data.size_bytes(), shape.data(),
                                                   shape.size(), ort::kElementInt64, &v));
  return Value(rt, v);
}

Value Value::wrap_int32s(const Runtime& rt, std::span<int32_t> data, std::span<const int64_t> shape) {
  ort::OrtValue* v = nullptr;
  rt.check(rt.api().CreateTensorWithDataAsOrtValue(rt.cpu(), data.data(), data.size_bytes(), shape.data(),
                                                   shape.size(), ort::kElementInt32, &v));
  return Value(rt, v);
}

std::vector<int64_t> Value::shape() const {
  const ort::Api& api = rt_->api();
  ort::OrtTensorTypeAndShapeInfo* info = nullptr;
  rt_->check(api.GetTensorTypeAndShape(v_, &info));
  size_t count = 0;
  // The status is kept rather than checked at once, because a throw here would leak `info`; it is
  // checked after the release.
  ort::OrtStatus* s = api.GetDimensionsCount(info, &count);
  std::vector<int64_t> dims;
  if (!s) {
    dims.resize(count);
    s = api.GetDimensions(info, dims.data(), count);
  }
  api.ReleaseTensorTypeAndShapeInfo(info);
  rt_->check(s);
  return dims;
}

// The tensor's data when its element type is `want`, with its element count.
std::pair<void*, size_t> Value::typed_data(int want, const char* what) const {
  const ort::Api& api = rt_->api();
  ort::OrtTensorTypeAndShapeInfo* info = nullptr;
  rt_->check(api.GetTensorTypeAndShape(v_, &info));
  int type = 0;
  size_t count = 0;
  ort::OrtStatus* s = api.GetTensorElementType(info, &type);
  // Runs only if the first call succeeded, so at most one status is pending, and it is checked
  // once `info` is released.
  if (!s) s = api.GetTensorShapeElementCount(info, &count);
  api.ReleaseTensorTypeAndShapeInfo(info);
  rt_->check(s);
  // Compared before the data is fetched, because the callers cast the pointer to the wanted type
  // without a further check.
  if (type != want) throw ModelError(what);
  void* data = nullptr;
  // The pointer leads into the tensor's own memory, so the spans built on it are valid only while
  // this Value holds the tensor.
  rt_->check(api.GetTensorMutableData(v_, &data));
  return {data, count};
}

std::span<const float> Value::floats() const {
  auto [data, count] = typed_data(ort::kElementFloat, "output is not a float tensor");
  return {static_cast<const float*>(data), count};
}

std::span<const int64_t> Value::int64s() const {
  auto [data, count] = typed_data(ort::kElementInt64, "output is not a 64-bit integer tensor");
  return {static_cast<const int64_t*>(data), count};
}

Session::Session(const Runtime& rt, const std::string& model_path, int intra_threads)
    : rt_(rt), path_(model_path) {
  const ort::Api& api = rt.api();
  OptionsHolder opts{api};
  rt.check(api.CreateSessionOptions(&opts.options));
  // Values below 1 become 1, since the runtime reads 0 as a request to choose the thread count
  // itself.
  rt.check(api.SetIntraOpNumThreads(opts.options, intra_threads < 1 ? 1 : intra_threads));
  rt.check(api.SetInterOpNumThreads(opts.options, 1));
  rt.check(api.SetSessionExecutionMode(opts.options, ort::kExecutionSequential));
  rt.check(api.SetSessionGraphOptimizationLevel(opts.options, ort::kGraphOptimizeAll));
  // Idle runtime threads sleep instead of spinning, so an idle engine uses no processor time.
  rt.check(api.AddSessionConfigEntry(opts.options, "session.intra_op.allow_spinning", "0"));
  rt.check(api.AddSessionConfigEntry(opts.options, "session.inter_op.allow_spinning", "0"));
  // Comes last: when a constructor throws, the destructor doesn't run, so no step that can throw
  // may follow once session_ is set. The options are needed only for this call and are released on
  // return.
  rt.check(api.CreateSession(rt.env(), model_path.c_str(), opts.options, &session_));
}

Session::~Session() {
  if (session_) rt_.api().ReleaseSession(session_);
}

ModelInterface Session::declared() const {
  const ort::Api& api = rt_.api();
  size_t num_inputs = 0, num_outputs = 0;
  rt_.check(api.SessionGetInputCount(session_, &num_inputs));
  rt_.check(api.SessionGetOutputCount(session_, &num_outputs));
  ModelInterface m;
  for (size_t i = 0; i < num_inputs; ++i) m.inputs.push_back(declared_tensor(rt_, session_, i, true));
  for (size_t i = 0; i < num_outputs; ++i) m.outputs.push_back(declared_tensor(rt_, session_, i, false));
  return m;
}

// The path is put in front because one recogniser loads several models, and the mismatch text
// alone might not tell which one failed.
void Session::check_interface(const ModelInterface& wanted) const {
  if (auto why = interface_mismatch(declared(), wanted)) throw ModelError(path_ + ": " + *why);
}

// Names and inputs pair up by position, and the one count passed is that of `inputs`, so
// `input_names` must be at least as long.
std::vector<Value> Session::run(std::span<const char* const> input_names, std::span<const Value* const> inputs,
                                std::span<const char* const> output_names) const {
  std::vector<const ort::OrtValue*> in(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) in[i] = inputs[i]->get();
  // Null entries ask the runtime to allocate the outputs itself; the returned values then own
  // them.
  std::vector<ort::OrtValue*> out(output_names.size(), nullptr);
  ort::OrtStatus* s = rt_.api().Run(session_, nullptr, input_names.data(), in.data(), in.size(),
                                    output_names.data(), out.size(), out.data());
  std::vector<Value> values;
  values.reserve(out.size());
  for (ort::OrtValue* v : out) values.emplace_back(rt_, v);  // owned, also when Run failed part-way
  // Checked only after the outputs have owners, so a throw releases them too.
  rt_.check(s);
  for (const Value& v : values) {
    if (!v.get()) throw ModelError("missing output");
  }
  return values;
}

std::string default_runtime_path() {
  std::error_code ec;
  // For a program at /opt/x/bin/app the result is /opt/x/bin/libonnxruntime.so.1. If the link
  // can't be read, the bare file name is returned, which dlopen looks up in the system's library
  // search path.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return kRuntimeLibraryName;
  return (exe.parent_path() / kRuntimeLibraryName).string();
}

}  // namespace hv::vt
