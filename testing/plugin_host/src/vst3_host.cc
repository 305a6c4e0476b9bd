/*
 * Loads a VST3 bundle into the calling process and drives it behind the same PluginHost interface
 * that openPlugin returns for CLAP. Opening runs the module's entry point, has the factory make
 * one component, and queries processor and controller from that same object. A parameter change
 * reaches the controller at once but waits in a queue until the next block carries it to the
 * processor. Timers, descriptors and edits that the plug-in reports collect in one context behind
 * one mutex, and handlers run when the caller asks for it. A caller opens, activates and then
 * processes; destruction unwinds those steps in reverse.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/plugin_abi/vst3_abi.h"
#include "platform/plugin_abi/test_ops_abi.h"
#include "platform/plugin_abi/vst3_view_abi.h"
#include "testing/plugin_host/plugin_host.h"
#include "testing/plugin_host/src/library.h"
#include "testing/plugin_host/src/readable.h"
#include "testing/plugin_host/src/test_ops_reply.h"

namespace hv::testing {
namespace {

using namespace vst3;

std::string narrow(const char16* s, size_t cap) {
  std::string out;
  for (size_t i = 0; i < cap && s[i]; ++i) out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
  return out;
}

// Objects the host owns and hands out for one call; never freed by refcount.
template <typename I>
class Unowned : public I {
 public:
  // Hands out the pointer without counting, since addRef and release are constants and the owner
  // decides the lifetime. A refused id clears *obj, so the caller is not left with a stale
  // pointer.
  tresult queryInterface(const TUID iid, void** obj) override {
    if (FUnknown::iid.matches(iid) || I::iid.matches(iid)) {
      *obj = this;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 addRef() override { return 1; }
  uint32 release() override { return 1; }
};

// Moves a few bytes per call, so a plug-in that ignores the returned count ends up with a damaged
// state instead of passing by luck.
class MemoryStream final : public Unowned<IBStream> {
 public:
  explicit MemoryStream(std::vector<uint8_t> bytes = {}) : bytes_(std::move(bytes)) {}
  tresult read(void* buffer, int32 n, int32* got) override {
    // Caps a read at 5 bytes and at what is left, and turns a negative n into 0. With 12 bytes
    // stored, reads of 100 give 5, 5, 2 and then 0; the end shows in the count alone, because the
    // result stays kResultOk.
    const int32 k = std::max(0, std::min<int32>({n, static_cast<int32>(bytes_.size() - pos_), 5}));
    std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(k));
    pos_ += static_cast<size_t>(k);
    if (got) *got = k;
    return kResultOk;
  }
  tresult write(void* buffer, int32 n, int32* wrote) override {
    // A plug-in that offers 60 bytes at once is told 7, and has to loop: eight writes of 7 and a
    // last one of 4.
    const int32 k = std::min<int32>(n, 7);  // short writes, as hosts may do
    const auto* p = static_cast<const uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), p, p + k);
    if (wrote) *wrote = k;
    return kResultOk;
  }
  tresult seek(int64 pos, int32 mode, int64* result) override {
    const int64 base = mode == kIBSeekCur ? static_cast<int64>(pos_) : mode == kIBSeekEnd ? static_cast<int64>(bytes_.size()) : 0;
    // Clamping keeps pos_ between 0 and the size, which the unsigned subtraction in read depends
    // on. With 60 bytes, 70 before the end lands on 0 and 10 past the end lands on 60.
    pos_ = static_cast<size_t>(std::clamp<int64>(base + pos, 0, static_cast<int64>(bytes_.size())));
    if (result) *result = static_cast<int64>(pos_);
    return kResultOk;
  }
  tresult tell(int64* pos) override {
    if (pos) *pos = static_cast<int64>(pos_);
    return kResultOk;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

// One change of one parameter, shown as a queue with a single point at sample offset 0, so the new
// value counts from the block's first sample. The plug-in can read it but not add points.
class ValueQueue final : public Unowned<IParamValueQueue> {
 public:
  ValueQueue(ParamID id, double value) : id_(id), value_(value) {}
  ParamID getParameterId() override { return id_; }
  int32 getPointCount() override { return 1; }
  tresult getPoint(int32 index, int32& offset, ParamValue& value) override {
    if (index != 0) return kInvalidArgument;
    offset = 0;
    value = value_;
    return kResultOk;
  }
  tresult addPoint(int32, ParamValue, int32&) override { return kResultFalse; }

 private:
  ParamID id_;
  double value_;
};

class Changes final : public Unowned<IParameterChanges> {
 public:
  std::vector<ValueQueue> queues;
  int32 getParameterCount() override { return static_cast<int32>(queues.size()); }
  // The pointer aims into the vector, so it holds only until queues grows or is cleared. That is
  // enough for one process call, which clears the vector after the plug-in has returned.
  IParamValueQueue* getParameterData(int32 i) override {
    return i >= 0 && i < getParameterCount() ? &queues[static_cast<size_t>(i)] : nullptr;
  }
  IParamValueQueue* addParameterData(const ParamID&, int32&) override { return nullptr; }
};

class Vst3Host;

// The side of the host that the plug-in calls back into. The mutex guards timers, handlers and
// edits, and also the frame's resize requests. It is not recursive, so plug-in code must not be
// called while it is held: a handler that registers or removes something would deadlock.
class HostContext final : public IHostApplication, public IRunLoop, public IComponentHandler {
 public:
  explicit HostContext(HostOptions options) : options(options) {}
  tresult queryInterface(const TUID iid, void** obj) override {
    if (FUnknown::iid.matches(iid) || IHostApplication::iid.matches(iid)) {
      *obj = static_cast<IHostApplication*>(this);
    } else if (IRunLoop::iid.matches(iid) && options.timers && !options.frameOnlyRunLoop) {
      *obj = static_cast<IRunLoop*>(this);
    } else if (IComponentHandler::iid.matches(iid)) {
      *obj = static_cast<IComponentHandler*>(this);
    } else {
      *obj = nullptr;
      return kNoInterface;
    }
    return kResultOk;
  }
  uint32 addRef() override { return 1; }
  uint32 release() override { return 1; }
  tresult getName(String128 name) override {
    copy_utf16(name, 128, "Halvern Test Host");
    return kResultOk;
  }
  tresult createInstance(TUID, TUID, void** obj) override {
    *obj = nullptr;
    return kNotImplemented;
  }
  tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) override {
    // With descriptors switched off the plug-in learns it from this result, and nothing is
    // recorded.
    if (!options.descriptors) return kNotImplemented;
    std::lock_guard lock(mu);
    handlers.push_back({handler, fd});
    return kResultOk;
  }
  tresult unregisterEventHandler(IEventHandler* handler) override {
    std::lock_guard lock(mu);
    // Drops every entry of the handler, so one call ends the watch on all its descriptors, say 5
    // and 7.
    std::erase_if(handlers, [&](const auto& h) { return h.first == handler; });
    return kResultOk;
  }
  tresult registerTimer(ITimerHandler* handler, TimerInterval period) override {
    std::lock_guard lock(mu);
    timers.push_back({handler, static_cast<uint32_t>(period)});
    return kResultOk;
  }
  tresult unregisterTimer(ITimerHandler* handler) override {
    std::lock_guard lock(mu);
    std::erase_if(timers, [&](const auto& t) { return t.first == handler; });
    return kResultOk;
  }
  tresult beginEdit(ParamID id) override { return note("begin " + std::to_string(id)); }
  tresult performEdit(ParamID id, ParamValue v) override {
    // The value is recorded as the plug-in sent it, with the six decimals of std::to_string: a
    // drag of parameter 4 to 0.5 reads "begin 4", "set 4 0.500000", "end 4".
    return note("set " + std::to_string(id) + " " + std::to_string(v));
  }
  tresult endEdit(ParamID id) override { return note("end " + std::to_string(id)); }
  tresult restartComponent(int32) override { return kResultOk; }

  tresult note(std::string s) {
    std::lock_guard lock(mu);
    edits.push_back(std::move(s));
    return kResultOk;
  }
  const HostOptions options;
  std::mutex mu;
  std::vector<std::pair<ITimerHandler*, uint32_t>> timers;
  std::vector<std::pair<IEventHandler*, int>> handlers;
  std::vector<std::string> edits;
};

// The host's frame around an editor view: its run loop is the context's,
// and a resize the view asks for is granted and handed back through onSize.
class EditorFrame final : public IPlugFrame {
 public:
  explicit EditorFrame(HostContext& context) : context_(context) {}
  tresult queryInterface(const TUID iid, void** obj) override {
    if (FUnknown::iid.matches(iid) || IPlugFrame::iid.matches(iid)) {
      *obj = static_cast<IPlugFrame*>(this);
      return kResultOk;
    }
    // Answers with the context's run loop, so timers registered through the frame land in the same
    // list. Unlike the context, it does not look at frameOnlyRunLoop; only the timers option can
    // refuse it.
    if (IRunLoop::iid.matches(iid) && context_.options.timers) {
      *obj = static_cast<IRunLoop*>(&context_);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 addRef() override { return 1; }
  uint32 release() override { return 1; }
  tresult resizeView(IPlugView* view, ViewRect* rect) override {
    if (!view || !rect) return kInvalidArgument;
    {
      // The lock ends before onSize below, because the view may call back into the context from
      // there, and those calls take the same mutex.
      std::lock_guard lock(context_.mu);
      requests.push_back({rect->width(), rect->height()});
    }
    return view->onSize(rect) == kResultOk ? kResultTrue : kResultFalse;
  }
  std::vector<EditorSize> requests;

 private:
  HostContext& context_;
};

// Owns the library, the plug-in's references and the objects the plug-in calls back into.
// Component, processor and controller are three interfaces of one object, each with its own
// reference to release.
class Vst3Host final : public PluginHost {
 public:
  explicit Vst3Host(HostOptions options) : context_(options) {}
  // The order matters: the view goes before the controller that made it, processing stops before
  // the component turns inactive, and terminate comes before the last release. ModuleExit runs
  // once no reference is held here. Each pointer is checked, since a failed open leaves some of
  // them null.
  ~Vst3Host() override {
    closeEditor();
    if (processor_) {
      processor_->setProcessing(0);
      processor_->release();
    }
    if (controller_) {
      controller_->setComponentHandler(nullptr);
      controller_->terminate();
      controller_->release();
    }
    if (component_) {
      component_->setActive(0);
      component_->terminate();
      component_->release();
    }
    if (exit_) exit_();
  }

  bool open(const std::string& bundle, const std::string& seam, std::string& error) {
    // The library is named after the bundle: "/x/Foo.vst3" leads to
    // "/x/Foo.vst3/Contents/x86_64-linux/Foo.so".
    const std::filesystem::path so = std::filesystem::path(bundle) / "Contents" / "x86_64-linux" /
                                     (std::filesystem::path(bundle).stem().string() + ".so");
    // The seam is set up before ModuleEntry, so it is in place when the module's own start-up code
    // runs.
    if (!lib_.open(so.string(), error) || !lib_.setupSeam(seam, error)) return false;
    auto entry = reinterpret_cast<ModuleEntryProc>(lib_.symbol("ModuleEntry"));
    exit_ = reinterpret_cast<ModuleExitProc>(lib_.symbol("ModuleExit"));
    auto get = reinterpret_cast<GetFactoryProc>(lib_.symbol("GetPluginFactory"));
    if (!entry || !exit_ || !get || !entry(nullptr)) {
      error = "missing or failing module entry points";
      // Cleared so that the destructor does not call ModuleExit for a module whose entry failed.
      exit_ = nullptr;
      return false;
    }
    IPluginFactory* factory = get();
    if (!factory || factory->countClasses() < 1) {
      error = "no factory";
      return false;
    }
    PFactoryInfo finfo{};
    factory->getFactoryInfo(&finfo);
    vendor_ = finfo.vendor;
    PClassInfo cinfo{};
    factory->getClassInfo(0, &cinfo);
    name_ = cinfo.name;
    void* obj = nullptr;
    if (factory->createInstance(cinfo.cid, IComponent::iid.tuid(), &obj) != kResultOk || !obj) {
      error = "the factory made no instance";
      return false;
    }
    // The factory was asked for the IComponent id, so obj is exactly that interface and the cast
    // from void* holds. From here on the destructor owns the reference.
    component_ = static_cast<IComponent*>(obj);
    if (component_->initialize(static_cast<IHostApplication*>(&context_)) != kResultOk) {
      error = "initialize failed";
      return false;
    }
    component_->queryInterface(IAudioProcessor::iid.tuid(), reinterpret_cast<void**>(&processor_));
    component_->queryInterface(IEditController::iid.tuid(), reinterpret_cast<void**>(&controller_));
    if (!processor_ || !controller_) {
      error = "the component is not also processor and controller";
      return false;
    }
    controller_->initialize(static_cast<IHostApplication*>(&context_));
    controller_->setComponentHandler(&context_);
    // This interface is optional: without it requirements_ stays 0 and opening still succeeds.
    IProcessContextRequirements* req = nullptr;
    if (component_->queryInterface(IProcessContextRequirements::iid.tuid(), reinterpret_cast<void**>(&req)) ==
            kResultOk && req) {
      requirements_ = req->getProcessContextRequirements();
      req->release();
    }
    return true;
  }

  std::string kind() const override { return "vst3"; }
  std::string name() override { return name_; }
  std::string vendor() override { return vendor_; }
  int inputChannels() override { return bus(kInput); }
  int outputChannels() override { return bus(kOutput); }
  uint32_t requirements() const { return requirements_; }

  std::vector<HostParam> params() override {
    std::vector<HostParam> out;
    for (int32 i = 0; i < controller_->getParameterCount(); ++i) {
      ParameterInfo info{};
      if (controller_->getParameterInfo(i, info) != kResultOk) continue;
      // The controller speaks in normalized values, so the plain range comes from converting 0 and
      // 1: a parameter from 100 to 1500 gives those two numbers. A stepCount of 0 means
      // continuous.
      out.push_back({info.id, narrow(info.title, 128), controller_->normalizedParamToPlain(info.id, 0),
                     controller_->normalizedParamToPlain(info.id, 1),
                     controller_->normalizedParamToPlain(info.id, info.defaultNormalizedValue), info.stepCount > 0,
                     narrow(info.units, 128)});
    }
    return out;
  }
  double paramValue(uint32_t id) override {
    return controller_->normalizedParamToPlain(id, controller_->getParamNormalized(id));
  }
  std::string paramText(uint32_t id, double plain) override {
    String128 s{};
    if (controller_->getParamStringByValue(id, controller_->plainParamToNormalized(id, plain), s) != kResultOk) return "";
    return narrow(s, 128);
  }
  // Tells both halves: the controller now, so paramValue answers with the new value at once, and
  // the processor with the next block. Two calls for one id before a block leave two queues, in
  // call order.
  void setParam(uint32_t id, double plain) override {
    const double n = controller_->plainParamToNormalized(id, plain);
    controller_->setParamNormalized(id, n);
    changes_.queues.emplace_back(id, n);
  }

  bool activate(double rate, int maxFrames, bool offline) override {
    SpeakerArrangement in = kStereo, out = kStereo;
    // Bus layout and processing setup come while the component is still inactive, as VST3
    // requires; then it is made active, and only then does processing start. A refusal in either
    // of the first two returns false before activation.
    if (processor_->setBusArrangements(&in, 1, &out, 1) != kResultTrue) return false;
    ProcessSetup setup{offline ? kOffline : kRealtime, kSample32, maxFrames, rate};
    rate_ = rate;
    offline_ = offline;
    if (processor_->setupProcessing(setup) != kResultOk) return false;
    component_->setActive(1);
    processor_->setProcessing(1);
    return true;
  }

  bool process(float* const* in, float* const* out, int frames, const HostTransport& t) override {
    AudioBusBuffers ins{};
    ins.numChannels = 2;
    // The ABI's buffer type has no const, hence the casts. The caller may pass the same buffers
    // for input and output, so each channel array needs room for frames samples, and frames must
    // not exceed the maxFrames given to activate.
    ins.channelBuffers32 = const_cast<float**>(in);
    AudioBusBuffers outs{};
    outs.numChannels = 2;
    outs.channelBuffers32 = const_cast<float**>(out);
    ProcessContext ctx{};
    ctx.state = ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid | ProcessContext::kTimeSigValid |
                (t.playing ? ProcessContext::kPlaying : 0u) | (t.loop ? ProcessContext::kCycleActive : 0u);
    ctx.sampleRate = rate_;
    ctx.tempo = t.tempo;
    ctx.projectTimeMusic = t.ppq;
    ctx.timeSigNumerator = t.num;
    ctx.timeSigDenominator = t.den;
    ProcessData data{};
    data.processMode = offline_ ? kOffline : kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &ins;
    data.outputs = &outs;
    data.inputParameterChanges = &changes_;
    // A transport that is not present becomes a null context, which a plug-in must cope with. The
    // context lives on this stack frame and ends with the call.
    data.processContext = t.present ? &ctx : nullptr;
    const bool ok = processor_->process(data) == kResultOk;
    // Cleared even when the block failed, so a change is delivered once and not repeated in a
    // later block.
    changes_.queues.clear();
    return ok;
  }

  std::vector<uint8_t> saveState() override {
    MemoryStream s;
    if (component_->getState(&s) != kResultOk) return {};
    return s.bytes();
  }
  bool loadState(const std::vector<uint8_t>& state) override {
    MemoryStream s(state);
    if (component_->setState(&s) != kResultOk) return false;
    // Reading moved the first stream's position, so the controller gets a fresh one that starts at
    // byte 0. The component comes first, and a state it refuses does not reach the controller.
    MemoryStream again(state);
    return controller_->setComponentState(&again) == kResultOk;
  }
  uint32_t latency() override { return processor_->getLatencySamples(); }
  std::optional<std::string> testCall(const std::string& request) override {
    IHvTestOps* ops = nullptr;
    if (component_->queryInterface(IHvTestOps::iid.tuid(), reinterpret_cast<void**>(&ops)) != kResultOk || !ops) {
      return std::nullopt;
    }
    // A reply of 4096 bytes or more makes the helper call again with a larger buffer, so the
    // plug-in may see one request twice. A negative length gives no reply.
    auto reply = test_ops_reply([&](char* out, uint32_t cap) { return ops->call(request.c_str(), out, cap); });
    ops->release();
    return reply;
  }
  void runTimers() override {
    // Works on a copy taken under the lock, so onTimer may register or remove timers. Periods are
    // ignored: one call fires each registered timer once.
    std::vector<ITimerHandler*> timers;
    {
      std::lock_guard lock(context_.mu);
      for (const auto& t : context_.timers) timers.push_back(t.first);
    }
    for (ITimerHandler* t : timers) t->onTimer();
  }

  bool editorOffered() override {
    // Asks a throwaway view that is released without being attached, so no window is needed.
    IPlugView* view = controller_->createView(kViewTypeEditor);
    if (!view) return false;
    const bool x11 = view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) == kResultTrue;
    view->release();
    return x11;
  }
  bool openEditor(uint32_t parent, std::string& error) override {
    closeEditor();
    view_ = controller_->createView(kViewTypeEditor);
    if (!view_) {
      error = "createView gave no editor";
      return false;
    }
    // The frame is set before attached, because the view may look for its run loop there while it
    // attaches.
    view_->setFrame(&frame_);
    if (view_->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue ||
        view_->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(parent)), kPlatformTypeX11EmbedWindowID) !=
            kResultOk) {
      error = "the view did not attach to the X11 window";
      // The view was not attached, so removed is left out here, and view_ goes back to null for
      // closeEditor and the size calls.
      view_->setFrame(nullptr);
      view_->release();
      view_ = nullptr;
      return false;
    }
    return true;
  }
  void closeEditor() override {
    if (!view_) return;
    // The frame stays set during removed, so the view can still reach the run loop to take back
    // its timers and descriptors.
    view_->removed();
    view_->setFrame(nullptr);
    view_->release();
    view_ = nullptr;
  }
  std::optional<EditorSize> editorSize() override {
    ViewRect r;
    if (!view_ || view_->getSize(&r) != kResultOk) return std::nullopt;
    return EditorSize{r.width(), r.height()};
  }
  bool editorCanResize() override { return view_ && view_->canResize() == kResultTrue; }
  std::optional<EditorSize> adjustEditor(EditorSize size) override {
    ViewRect r{0, 0, size.width, size.height};
    // The view may alter the rectangle in place, so the result is the size it settles for, not the
    // one passed in. No view or a refusal gives nullopt.
    if (!view_ || view_->checkSizeConstraint(&r) != kResultTrue) return std::nullopt;
    return EditorSize{r.width(), r.height()};
  }
  void resizeEditor(EditorSize size) override {
    ViewRect r{0, 0, size.width, size.height};
    if (view_) view_->onSize(&r);
  }
  std::vector<EditorSize> takeResizeRequests() override {
    std::lock_guard lock(context_.mu);
    // Takes the list and leaves an empty one, so each request is reported once.
    return std::exchange(frame_.requests, {});
  }
  std::vector<int> watchedDescriptors() override {
    std::lock_guard lock(context_.mu);
    std::vector<int> fds;
    for (const auto& h : context_.handlers) fds.push_back(h.second);
    return fds;
  }
  void runDescriptors() override {
    std::vector<std::pair<IEventHandler*, int>> handlers;
    {
      std::lock_guard lock(context_.mu);
      handlers = context_.handlers;
    }
    // watchedDescriptors takes the mutex itself, so it must be called after the block above has
    // let go. The handlers are called without the lock and may unregister themselves.
    const std::vector<int> ready = readable_now(watchedDescriptors());
    for (const auto& [handler, fd] : handlers) {
      if (std::find(ready.begin(), ready.end(), fd) != ready.end()) handler->onFDIsSet(fd);
    }
  }
  std::vector<uint32_t> timerPeriods() override {
    std::lock_guard lock(context_.mu);
    std::vector<uint32_t> out;
    for (const auto& t : context_.timers) out.push_back(t.second);
    return out;
  }
  std::vector<std::string> takeEdits() override {
    std::lock_guard lock(context_.mu);
    return std::exchange(context_.edits, {});
  }

 private:
  // Looks at the first audio bus only; no bus, or a failed query, counts as 0 channels.
  int bus(BusDirection dir) {
    if (component_->getBusCount(kAudio, dir) < 1) return 0;
    BusInfo info{};
    return component_->getBusInfo(kAudio, dir, 0, info) == kResultOk ? info.channelCount : 0;
  }

  // Declared first and so destroyed last, after the context and frame that plug-in code may point
  // to.
  Library lib_;
  ModuleExitProc exit_ = nullptr;
  HostContext context_;
  EditorFrame frame_{context_};
  IPlugView* view_ = nullptr;
  IComponent* component_ = nullptr;
  IAudioProcessor* processor_ = nullptr;
  IEditController* controller_ = nullptr;
  uint32_t requirements_ = 0;
  std::string name_, vendor_;
  Changes changes_;
  double rate_ = 48000;
  bool offline_ = false;
};

}  // namespace

std::unique_ptr<PluginHost> openVst3(const std::string& bundle, std::string& error, const std::string& seam,
                                     HostOptions options) {
  auto host = std::make_unique<Vst3Host>(options);
  // On failure the half-opened host is destroyed here, and its destructor undoes the steps that
  // did succeed.
  if (!host->open(bundle, seam, error)) return nullptr;
  return host;
}

std::unique_ptr<PluginHost> openPlugin(const std::string& path, std::string& error, const std::string& seam,
                                       HostOptions options) {
  // Trailing slashes have to go: "/x/Foo.vst3/" would miss the suffix test below, and its stem
  // would be empty, so no library name could be built from it.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.ends_with(".vst3")) return openVst3(p, error, seam, options);
  return openClap(p, error, seam, options);
}

}  // namespace hv::testing
