/*
 * Turns the VST3 calls of a Linux host into calls on a HalvernSession. The host gets a Factory,
 * asks it for one reference-counted object that serves as both component and controller, and gets
 * its editor view from that object's createView. Audio goes through process(), which applies
 * queued parameter changes before the block runs; edits made in the plug-in go back through the
 * component handler. Idle work starts on a timer thread of our own or on the host's run loop, and
 * moves to the run loop for good as soon as one is offered. An editor attaches only once that loop
 * exists, and its view holds a reference on the plug-in, so the session outlives the view.
 */
#include "plugin/bundles/vst3_layer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/plugin_abi/test_ops_abi.h"
#include "platform/plugin_abi/vst3_view_abi.h"
#include "platform/plugin_kit/idle_timer.h"
#include "plugin/bundles/layer_env.h"
#include "plugin/bundles/src/embedded_editor.h"

namespace hv::plugin {
namespace {

using namespace vst3;

// At 20 ms the idle work runs about 50 times a second, whether it comes from the host's run loop
// or from our own timer.
constexpr int kVst3IdleMs = 20;
// 1 << 20 is 1048576 bytes. Only setComponentChunk applies this bound; saving does not check it.
constexpr int64 kVst3MaxStateLen = 1 << 20;

std::string ascii_of(const char16* text, size_t cap) {
  std::string out;
  for (size_t i = 0; i < cap && text[i]; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return out;
}

// The component's and the controller's state calls share their names and
// types; these two sides give each its own.
class ComponentSide : public IComponent {
 public:
  // Final, so that Vst3Plugin implements only the renamed pair below; overriding setState there
  // would hit the controller's function as well.
  tresult setState(IBStream* state) final { return setComponentChunk(state); }
  tresult getState(IBStream* state) final { return getComponentChunk(state); }
  virtual tresult setComponentChunk(IBStream* state) = 0;
  virtual tresult getComponentChunk(IBStream* state) = 0;

 protected:
  // Protected and not virtual: an instance can't be deleted through this side, only as a
  // Vst3Plugin from its own release().
  ~ComponentSide() = default;
};

class ControllerSide : public IEditController {
 public:
  // The controller keeps no state apart from the component's.
  tresult setState(IBStream*) final { return kResultOk; }
  tresult getState(IBStream*) final { return kResultOk; }

 protected:
  ~ControllerSide() = default;
};

class Vst3Plugin;
class EditorView;

// The callback object that the host's run loop holds for idle calls. It is a member of the plug-in
// with a constant reference count, so the loop's references don't keep it alive; stopIdle() has to
// unregister it before the plug-in goes.
class IdleHandler final : public ITimerHandler {
 public:
  explicit IdleHandler(Vst3Plugin& owner) : owner_(owner) {}
  tresult queryInterface(const TUID iid, void** obj) override {
    if (FUnknown::iid.matches(iid) || ITimerHandler::iid.matches(iid)) {
      *obj = this;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 addRef() override { return 1; }  // lives inside its plug-in
  uint32 release() override { return 1; }
  void onTimer() override;

 private:
  Vst3Plugin& owner_;
};

// The test flavours' operations, counted on the plug-in it belongs to.
class TestOpsSide final : public IHvTestOps {
 public:
  explicit TestOpsSide(Vst3Plugin& owner) : owner_(owner) {}
  tresult queryInterface(const TUID iid, void** obj) override;
  uint32 addRef() override;
  uint32 release() override;
  int32 call(const char* request, char* reply, uint32 cap) override;

 private:
  Vst3Plugin& owner_;
};

// One object behind several interfaces, with a single reference count in refs_. The session does
// the work; this class converts types, checks arguments and looks after the lifetime of timers,
// handler and view.
class Vst3Plugin final : public ComponentSide,
                         public IAudioProcessor,
                         public ControllerSide,
                         public IProcessContextRequirements,
                         public kit::HostEdits {
 public:
  Vst3Plugin() : session_(std::make_unique<HalvernSession>(layerInstanceInfo())) { session_->set_host_edits(this); }
  // A host may drop the object without terminate(), so the timers are stopped here too, while the
  // session they call still exists.
  ~Vst3Plugin() { stopIdle(); }

  HalvernSession& session() { return *session_; }

  // FUnknown
  tresult queryInterface(const TUID iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    // IComponent and IEditController both lead to FUnknown and IPluginBase, so a plain cast would
    // be ambiguous. Both ids are answered through the IComponent path, which gives a caller the
    // same FUnknown pointer each time, as comparing objects by identity requires.
    if (FUnknown::iid.matches(iid) || IPluginBase::iid.matches(iid) || IComponent::iid.matches(iid)) {
      *obj = static_cast<IComponent*>(this);
    } else if (IAudioProcessor::iid.matches(iid)) {
      *obj = static_cast<IAudioProcessor*>(this);
    } else if (IEditController::iid.matches(iid)) {
      *obj = static_cast<IEditController*>(this);
    } else if (IProcessContextRequirements::iid.matches(iid)) {
      *obj = static_cast<IProcessContextRequirements*>(this);
    } else if (IHvTestOps::iid.matches(iid) && hasTestOps()) {
      *obj = static_cast<IHvTestOps*>(&testOps_);
    } else {
      *obj = nullptr;
      return kNoInterface;
    }
    // Reached only when an interface was found. The test operations are counted here as well,
    // since they share the plug-in's lifetime.
    addRef();
    return kResultOk;
  }
  uint32 addRef() override { return ++refs_; }
  uint32 release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    const uint32 left = --refs_;
    if (left == 0) guarded([&] { delete this; });
    return left;
  }

  // IPluginBase: the host calls it once as component and once as controller.
  tresult initialize(FUnknown* context) override {
    return guarded(kInternalError, [&] {
      // With two initialize calls the counter goes 0, 1, 2 and only the first does the set-up; the
      // second returns without looking at its context.
      if (initialized_++ > 0) return kResultOk;
      if (context) {
        IHostApplication* app = nullptr;
        // This reference is needed only to read the name and is given back below. If getName
        // fails, the session's host name is left as it was.
        if (context->queryInterface(IHostApplication::iid.tuid(), reinterpret_cast<void**>(&app)) == kResultOk && app) {
          String128 name{};
          if (app->getName(name) == kResultOk) session_->set_host_name(ascii_of(name, 128));
          app->release();
        }
        takeRunLoop(context);
      }
      // No run loop came with the context, so our own thread does the idle work for now. It calls
      // idleWithoutEditor(), while the run loop calls OnIdle(); takeRunLoop() ends this timer when
      // it switches over.
      if (!runLoop_) {
        // The timer thread works on the session pointer itself, so the timer must be gone before
        // session_ is destroyed.
        HalvernSession* s = session_.get();
        ownTimer_ = std::make_unique<kit::IdleTimer>(std::chrono::milliseconds(kVst3IdleMs),
                                                     [s] { guarded([&] { s->idleWithoutEditor(); }); });
      }
      return kResultOk;
    });
  }
  tresult terminate() override {
    return guarded(kInternalError, [&] {
      // Pairs with the counter in initialize: after two initialize calls the first terminate
      // brings 2 to 1 and returns, and the second reaches 0 and tears down. At 0 the test stops
      // before the decrement, so the counter never turns negative.
      if (initialized_ > 0 && --initialized_ > 0) return kResultOk;
      stopIdle();
      // Gives back the reference taken in setComponentHandler. With handler_ null, later edits
      // from the session are dropped instead of reaching a released object.
      if (handler_) handler_->release();
      handler_ = nullptr;
      return kResultOk;
    });
  }

  // IComponent
  tresult getControllerClassId(TUID) override { return kResultFalse; }  // one object is both
  tresult setIoMode(IoMode) override { return kResultOk; }
  // One audio bus in each direction and none of the other media types; getBusInfo accepts only
  // index 0 to match.
  int32 getBusCount(MediaType type, BusDirection) override { return type == kAudio ? 1 : 0; }
  tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override {
    if (type != kAudio || index != 0) return kInvalidArgument;
    bus = BusInfo{};
    bus.mediaType = kAudio;
    bus.direction = dir;
    bus.channelCount = 2;
    copy_utf16(bus.name, 128, dir == kInput ? "Input" : "Output");
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    return kResultOk;
  }
  tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
  tresult activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
  tresult setActive(TBool) override { return kResultOk; }
  // Collects the whole stream before the session sees it, in pieces of up to 4096 bytes. The end
  // shows as a failed read or one of 0 bytes, and whatever came before it is handed on.
  tresult setComponentChunk(IBStream* stream) override {
    if (!stream) return kInvalidArgument;
    return guarded(kInternalError, [&] {
      std::vector<uint8_t> bytes;
      uint8_t buf[4096];
      while (true) {
        int32 got = 0;
        if (stream->read(buf, sizeof(buf), &got) != kResultOk || got <= 0) break;
        // Checked before the piece is added: 256 full pieces make exactly 1048576 bytes and pass,
        // and one byte more returns kResultFalse with the session untouched.
        if (static_cast<int64>(bytes.size()) + got > kVst3MaxStateLen) return kResultFalse;
        bytes.insert(bytes.end(), buf, buf + got);
      }
      // A negative result from the session means that it refused the state.
      return session_->UnserializeState(kit::Chunk(bytes), 0) >= 0 ? kResultOk : kResultFalse;
    });
  }
  tresult getComponentChunk(IBStream* stream) override {
    if (!stream) return kInvalidArgument;
    return guarded(kInternalError, [&] {
      kit::Chunk chunk;
      if (!session_->SerializeState(chunk)) return kResultFalse;
      std::vector<uint8_t> bytes(chunk.bytes().begin(), chunk.bytes().end());
      int32 done = 0;
      // A stream may take less than it is offered, so the rest is offered again: 10000 bytes to a
      // stream taking 4096 at a time go out as 4096, 4096 and 1808. A write that fails or takes
      // nothing ends the save, which otherwise would loop forever.
      while (done < static_cast<int32>(bytes.size())) {
        int32 wrote = 0;
        if (stream->write(bytes.data() + done, static_cast<int32>(bytes.size()) - done, &wrote) != kResultOk ||
            wrote <= 0) {
          return kResultFalse;
        }
        done += wrote;
      }
      return kResultOk;
    });
  }

  // IAudioProcessor
  tresult setBusArrangements(SpeakerArrangement* ins, int32 num_ins, SpeakerArrangement* outs,
                             int32 num_outs) override {
    // The counts and pointers are tested before the arrays are read. Only one stereo input with
    // one stereo output is accepted, which is also what getBusArrangement reports.
    const bool stereo = num_ins == 1 && num_outs == 1 && ins && outs && ins[0] == kStereo && outs[0] == kStereo;
    return stereo ? kResultTrue : kResultFalse;
  }
  tresult getBusArrangement(BusDirection, int32 index, SpeakerArrangement& arr) override {
    if (index != 0) return kInvalidArgument;
    arr = kStereo;
    return kResultOk;
  }
  // Only 32-bit samples are accepted, because process() reads channelBuffers32 alone.
  tresult canProcessSampleSize(int32 size) override { return size == kSample32 ? kResultTrue : kResultFalse; }
  uint32 getLatencySamples() override { return 0; }
  tresult setupProcessing(ProcessSetup& setup) override {
    return guarded(kInternalError, [&] {
      session_->set_offline(setup.processMode == kOffline);
      session_->reset_setup(setup.sampleRate, setup.maxSamplesPerBlock);
      return kResultOk;
    });
  }
  tresult setProcessing(TBool) override { return kResultOk; }
  tresult process(ProcessData& data) override {
    // Comes first so that this block already runs with the new values, and so that a call with no
    // samples or no buses still delivers parameter changes.
    applyChanges(data.inputParameterChanges);
    kit::BlockArgs block;
    if (data.numInputs > 0 && data.inputs && data.inputs[0].channelBuffers32) {
      block.inputs = data.inputs[0].channelBuffers32;
      // The session is told of at most two channels, even if the host's bus has more; a mono bus
      // counts as one.
      block.connected_inputs = std::min(data.inputs[0].numChannels, 2);
    }
    if (data.numOutputs > 0 && data.outputs && data.outputs[0].channelBuffers32) {
      block.outputs = data.outputs[0].channelBuffers32;
      block.connected_outputs = std::min(data.outputs[0].numChannels, 2);
    }
    block.frames = data.numSamples;
    if (const ProcessContext* c = data.processContext) {
      // Tempo, position and time signature are copied only when the host marks them valid;
      // otherwise the block keeps its own defaults.
      if (c->state & ProcessContext::kTempoValid) block.time.tempo = c->tempo;
      if (c->state & ProcessContext::kProjectTimeMusicValid) block.time.ppq_pos = c->projectTimeMusic;
      if (c->state & ProcessContext::kTimeSigValid) {
        block.time.numerator = c->timeSigNumerator;
        block.time.denominator = c->timeSigDenominator;
      }
      block.time.transport_running = (c->state & ProcessContext::kPlaying) != 0;
      block.time.transport_loop = (c->state & ProcessContext::kCycleActive) != 0;
    }
    // A call without frames or output buffers ends here, after its parameter changes have been
    // applied.
    if (block.frames > 0 && block.outputs) session_->process_block(block);
    return kResultOk;
  }
  uint32 getTailSamples() override { return 0; }

  // IProcessContextRequirements
  uint32 getProcessContextRequirements() override {
    using R = IProcessContextRequirements;
    // Tells the host which parts of ProcessContext to fill in. When process() starts to use a
    // further field, its flag belongs here too, since a host may leave out what was not asked for.
    return R::kNeedTempo | R::kNeedTimeSignature | R::kNeedProjectTimeMusic | R::kNeedTransportState |
           R::kNeedCycleMusic;
  }

  // IEditController
  tresult setComponentState(IBStream*) override { return kResultOk; }  // the parameters are shared already
  int32 getParameterCount() override { return kNumParams; }
  tresult getParameterInfo(int32 index, ParameterInfo& info) override {
    if (index < 0 || index >= kNumParams) return kInvalidArgument;
    return guarded(kInternalError, [&] {
      const kit::Param& p = session_->param(index);
      info = ParameterInfo{};
      // The parameter id is the index itself, which is why the other methods can pass an id
      // straight to session_->param().
      info.id = static_cast<ParamID>(index);
      copy_utf16(info.title, 128, p.spec().name.c_str());
      copy_utf16(info.shortTitle, 128, p.spec().name.c_str());
      copy_utf16(info.units, 128, p.spec().unit.c_str());
      info.stepCount = p.step_count();
      // The host deals in values from 0 to 1, so the default is converted from the parameter's own
      // unit.
      info.defaultNormalizedValue = p.to_normalized(p.spec().def);
      info.unitId = 0;
      info.flags = ParameterInfo::kCanAutomate;
      // Marks an enum as a list, so that a host can offer its named steps instead of a plain
      // slider.
      if (p.spec().kind == kit::ParamKind::kEnum) info.flags |= ParameterInfo::kIsList;
      return kResultOk;
    });
  }
  tresult getParamStringByValue(ParamID id, ParamValue normalized, String128 string) override {
    if (id >= kNumParams || !string) return kInvalidArgument;
    return guarded(kInternalError, [&] {
      const kit::Param& p = session_->param(static_cast<int>(id));
      // Text is made from the plain value, so the normalized one is converted first.
      // getParamValueByString goes the opposite way: parse, then normalize.
      copy_utf16(string, 128, p.text(p.from_normalized(normalized)).c_str());
      return kResultOk;
    });
  }
  tresult getParamValueByString(ParamID id, TChar* string, ParamValue& normalized) override {
    if (id >= kNumParams || !string) return kInvalidArgument;
    return guarded(kInternalError, [&] {
      const kit::Param& p = session_->param(static_cast<int>(id));
      const auto v = p.parse(ascii_of(string, 128));
      // Text that doesn't parse returns kResultFalse and leaves `normalized` as the caller had it.
      if (!v) return kResultFalse;
      normalized = p.to_normalized(*v);
      return kResultOk;
    });
  }
  ParamValue normalizedParamToPlain(ParamID id, ParamValue normalized) override {
    // This call can't report an error, so an id past the last parameter yields 0; the two methods
    // after it do the same.
    return id < kNumParams ? session_->param(static_cast<int>(id)).from_normalized(normalized) : 0;
  }
  ParamValue plainParamToNormalized(ParamID id, ParamValue plain) override {
    return id < kNumParams ? session_->param(static_cast<int>(id)).to_normalized(plain) : 0;
  }
  ParamValue getParamNormalized(ParamID id) override {
    return id < kNumParams ? session_->param(static_cast<int>(id)).normalized() : 0;
  }
  tresult setParamNormalized(ParamID id, ParamValue value) override {
    if (id >= kNumParams) return kInvalidArgument;
    // Takes the same path into the session as the changes queued for process(), so both the
    // controller's and the processor's values end up in one place.
    session_->set_param_from_host(static_cast<int>(id), value);
    return kResultOk;
  }
  tresult setComponentHandler(IComponentHandler* handler) override {
    // The same handler again needs no change of its reference count.
    if (handler == handler_) return kResultOk;
    if (handler) guarded([&] { takeRunLoop(handler); });
    // The new handler is counted before the old one is let go. Passing null only releases the old
    // one.
    if (handler) handler->addRef();
    if (handler_) handler_->release();
    handler_ = handler;
    return kResultOk;
  }
  // One view at a time; it attaches only for a host whose run loop gives
  // the idle calls, so idle, input and drawing share its main thread.
  IPlugView* createView(FIDString name) override;
  // Called from the view's destructor. The comparison keeps a view that isn't the current one from
  // clearing the slot.
  void viewGone(EditorView* view) {
    if (view_ == view) view_ = nullptr;
  }
  IRunLoop* runLoop() const { return runLoop_; }
  // Moves the idle calls onto the host's main thread once one of its
  // objects (its context, component handler or an editor's frame) offers
  // the run loop; until then they run on our own timer thread.
  void takeRunLoop(FUnknown* source) {
    // The first run loop obtained stays in use until stopIdle(), so repeated calls from the
    // context, the handler and the view's frame cost nothing.
    if (runLoop_ || !source) return;
    IRunLoop* loop = nullptr;
    if (source->queryInterface(IRunLoop::iid.tuid(), reinterpret_cast<void**>(&loop)) != kResultOk || !loop) return;
    // Registered before our own timer ends, so a refusal leaves that timer running and only gives
    // the loop's reference back. On success the reference from queryInterface is kept in runLoop_
    // and released by stopIdle().
    if (loop->registerTimer(&idle_, kVst3IdleMs) != kResultOk) {
      loop->release();
      return;
    }
    ownTimer_.reset();  // after a tick in progress
    runLoop_ = loop;
  }

  // kit::HostEdits [main]
  void begin_edit(int index) override {
    // handler_ is null until the host sets one and again after terminate; edits made then aren't
    // reported to the host.
    if (handler_) handler_->beginEdit(static_cast<ParamID>(index));
  }
  void perform_edit(int index, double normalized) override {
    if (handler_) handler_->performEdit(static_cast<ParamID>(index), normalized);
  }
  void end_edit(int index) override {
    if (handler_) handler_->endEdit(static_cast<ParamID>(index));
  }

  void onIdle() { guarded([&] { session_->OnIdle(); }); }

 private:
  // Takes one value per parameter for the whole block: the last point in its queue. With points at
  // offsets 0, 64 and 255, the value at 255 applies from the first sample on, and the offset
  // itself is not used.
  void applyChanges(IParameterChanges* changes) noexcept {
    if (!changes) return;
    const int32 n = changes->getParameterCount();
    for (int32 i = 0; i < n; ++i) {
      IParamValueQueue* q = changes->getParameterData(i);
      if (!q) continue;
      const int32 points = q->getPointCount();
      int32 offset = 0;
      ParamValue value = 0;
      if (points > 0 && q->getPoint(points - 1, offset, value) == kResultOk) {
        session_->set_param_from_host(static_cast<int>(q->getParameterId()), value);
      }
    }
  }
  // Ends both kinds of idle call. The loop is released only after idle_ has been unregistered with
  // it. Terminate and the destructor both come here; with the pointers already cleared, the second
  // run has nothing to do.
  void stopIdle() {
    if (runLoop_) {
      runLoop_->unregisterTimer(&idle_);
      runLoop_->release();
      runLoop_ = nullptr;
    }
    ownTimer_.reset();
  }

  // Starts at 1 for the creator; createInstance gives that reference back once the host has its
  // own.
  std::atomic<uint32> refs_{1};
  int initialized_ = 0;
  // Declared ahead of ownTimer_, so members are destroyed with the timer first and the session
  // after it.
  std::unique_ptr<HalvernSession> session_;
  IComponentHandler* handler_ = nullptr;
  // Holds one counted reference from takeRunLoop() to stopIdle(); null means that idle work isn't
  // on the host's loop.
  IRunLoop* runLoop_ = nullptr;
  IdleHandler idle_{*this};
  TestOpsSide testOps_{*this};
  std::unique_ptr<kit::IdleTimer> ownTimer_;
  EditorView* view_ = nullptr;  // not owned: the host holds it
};

// Defined here because it needs the complete Vst3Plugin; the same goes for the TestOpsSide methods
// further down.
void IdleHandler::onTimer() { owner_.onIdle(); }

// The editor's view: the kit's editor from createView on, its window inside
// the host's X11 window from attached to removed, driven by the run loop of
// the host's frame (else of its context): a frame timer and a watch on the
// window's connection. Keys reach the window itself while a text entry is
// open, so the host's key calls are left to the host.
class EditorView final : public IPlugView {
 public:
  EditorView(Vst3Plugin& plugin, std::unique_ptr<EmbeddedEditor> editor)
      : plugin_(plugin), editor_(std::move(editor)) {
    // Keeps the plug-in, and with it the session the editor was opened on, alive even if the host
    // releases the plug-in before the view.
    plugin_.addRef();
  }
  ~EditorView() {
    // The order matters: the run loop must drop the timer and the watch while they exist, the
    // editor must close while its session exists, and the plug-in is released last because that
    // may delete it.
    stopWatching();
    editor_.reset();
    plugin_.viewGone(this);
    plugin_.release();
  }

  tresult queryInterface(const TUID iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    if (FUnknown::iid.matches(iid) || IPlugView::iid.matches(iid)) {
      *obj = static_cast<IPlugView*>(this);
      addRef();
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 addRef() override { return ++refs_; }
  uint32 release() override {
    const uint32 left = --refs_;
    if (left == 0) guarded([&] { delete this; });
    return left;
  }

  tresult isPlatformTypeSupported(FIDString type) override {
    return type && !std::strcmp(type, kPlatformTypeX11EmbedWindowID) ? kResultTrue : kResultFalse;
  }
  tresult attached(void* parent, FIDString type) override {
    if (!parent || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    return guarded(kInternalError, [&] {
      // If the host attaches again without removed(), the former registrations and loop reference
      // are dropped first.
      stopWatching();
      // For this platform type the pointer's value is the X11 window id itself, not an address to
      // read from.
      const auto window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parent));
      // Without the host's run loop the idle calls would run on another
      // thread than the editor's drawing and input: no editor then.
      plugin_.takeRunLoop(frame_);
      // Whichever loop is taken, loop_ ends up owning one reference: frameLoop() returns a counted
      // one, and the plug-in's loop is counted by hand. stopWatching() can therefore release it
      // without knowing the source.
      loop_ = frameLoop();
      if (!loop_ && plugin_.runLoop()) {
        loop_ = plugin_.runLoop();
        loop_->addRef();
      }
      // Two loops have to be in place: loop_ for drawing and input, and the plug-in's for idle
      // calls. The second can be missing although the frame offers a loop, when that loop refused
      // the idle timer.
      if (!loop_ || !plugin_.runLoop()) {
        stopWatching();
        return kResultFalse;
      }
      if (!editor_->attach(window, [this](int w, int h) { return askFrame(w, h); })) {
        stopWatching();
        return kResultFalse;
      }
      // Follows the attach, since the descriptor to watch is that of the editor's connection. Each
      // flag records an accepted registration, so stopWatching() undoes only what took place.
      if (loop_->registerTimer(&timer_, kFrameMs) == kResultOk) timing_ = true;
      if (loop_->registerEventHandler(&events_, editor_->fd()) == kResultOk) watching_ = true;
      return kResultOk;
    });
  }
  tresult removed() override {
    return guarded(kInternalError, [&] {
      // The loop must stop calling into the editor before its window and connection are taken
      // down.
      stopWatching();
      editor_->detach();
      return kResultOk;
    });
  }
  tresult onWheel(float) override { return kResultFalse; }
  tresult onKeyDown(char16, int16, int16) override { return kResultFalse; }
  tresult onKeyUp(char16, int16, int16) override { return kResultFalse; }
  // Reports the size with its origin at 0, 0, as the view doesn't track its place in the host's
  // window.
  tresult getSize(ViewRect* size) override {
    if (!size) return kInvalidArgument;
    const gui::PixelSize s = editor_->size();
    *size = ViewRect{0, 0, s.width, s.height};
    return kResultOk;
  }
  tresult onSize(ViewRect* size) override {
    if (!size) return kInvalidArgument;
    return guarded(kInternalError, [&] {
      (void)editor_->set_size(clampPixels(size->width()), clampPixels(size->height()));
      return kResultOk;
    });
  }
  tresult onFocus(TBool) override { return kResultOk; }
  tresult setFrame(IPlugFrame* frame) override {
    frame_ = frame;  // not counted: the host keeps its frame alive while the view is attached
    return kResultOk;
  }
  tresult canResize() override { return editor_->can_resize() ? kResultTrue : kResultFalse; }
  tresult checkSizeConstraint(ViewRect* rect) override {
    if (!rect) return kInvalidArgument;
    // Keeps the left and top edges and moves the other two. For a rectangle from 10 to 810, 800
    // wide, that the editor adjusts to 780, the right edge becomes 790.
    const gui::PixelSize s = editor_->adjust_size(clampPixels(rect->width()), clampPixels(rect->height()));
    rect->right = rect->left + s.width;
    rect->bottom = rect->top + s.height;
    return kResultTrue;
  }

 private:
  // The view's timer and descriptor handlers live inside it.
  template <typename I>
  class Inner : public I {
   public:
    // References on an inner handler count on the view, so a run loop that holds one keeps the
    // whole view alive, not just a part of it.
    explicit Inner(EditorView& view) : view_(view) {}
    tresult queryInterface(const TUID iid, void** obj) override {
      if (!obj) return kInvalidArgument;
      if (FUnknown::iid.matches(iid) || I::iid.matches(iid)) {
        *obj = this;
        view_.addRef();
        return kResultOk;
      }
      *obj = nullptr;
      return kNoInterface;
    }
    uint32 addRef() override { return view_.addRef(); }
    uint32 release() override { return view_.release(); }

   protected:
    EditorView& view_;
  };
  class FrameTimer final : public Inner<ITimerHandler> {
   public:
    using Inner::Inner;
    void onTimer() override {
      guarded([&] { view_.editor_->on_frame_tick(); });
    }
  };
  class ConnectionWatch final : public Inner<IEventHandler> {
   public:
    using Inner::Inner;
    void onFDIsSet(FileDescriptor) override {
      guarded([&] { view_.editor_->on_readable(); });
    }
  };

  // Limits a host's size to 0 to 32768, so -5 becomes 0 and 40000 becomes 32768 before the editor
  // computes with it.
  static int32 clampPixels(int32 v) { return std::clamp<int32>(v, 0, 1 << 15); }

  // The loop returned carries a reference that the caller has to release.
  IRunLoop* frameLoop() {
    IRunLoop* loop = nullptr;
    if (frame_ && frame_->queryInterface(IRunLoop::iid.tuid(), reinterpret_cast<void**>(&loop)) == kResultOk) {
      return loop;
    }
    return nullptr;
  }
  // The editor's own wish for a new size goes to the host, which decides; without a frame there is
  // nobody to ask and the answer is no.
  bool askFrame(int w, int h) {
    if (!frame_) return false;
    ViewRect rect{0, 0, w, h};
    return frame_->resizeView(this, &rect) == kResultTrue;
  }
  // Does nothing when loop_ is null, so attached, removed and the destructor can each call it
  // whatever the state. Unregistering comes before the release, which may be the last reference to
  // the loop.
  void stopWatching() {
    if (!loop_) return;
    if (timing_) loop_->unregisterTimer(&timer_);
    if (watching_) loop_->unregisterEventHandler(&events_);
    timing_ = watching_ = false;
    loop_->release();
    loop_ = nullptr;
  }

  // The first reference belongs to the host, which receives the view from createView.
  std::atomic<uint32> refs_{1};
  Vst3Plugin& plugin_;
  std::unique_ptr<EmbeddedEditor> editor_;
  IPlugFrame* frame_ = nullptr;
  IRunLoop* loop_ = nullptr;  // counted while attached
  bool timing_ = false;
  bool watching_ = false;
  FrameTimer timer_{*this};
  ConnectionWatch events_{*this};
};

IPlugView* Vst3Plugin::createView(FIDString name) {
  // A second view is refused as long as the first object exists. The slot is cleared by the view's
  // destructor, not by removed(), so the host must release the old view before it can get a new
  // one.
  if (!name || std::strcmp(name, kViewTypeEditor) != 0 || view_) return nullptr;
  return guarded(static_cast<IPlugView*>(nullptr), [&]() -> IPlugView* {
    auto editor = EmbeddedEditor::open(*session_);
    if (!editor) return nullptr;
    view_ = new EditorView(*this, std::move(editor));
    return view_;
  });
}

// Asks the plug-in, so a caller can get from the test operations to its other interfaces and back,
// as from any part of one object.
tresult TestOpsSide::queryInterface(const TUID iid, void** obj) { return owner_.queryInterface(iid, obj); }
uint32 TestOpsSide::addRef() { return owner_.addRef(); }
uint32 TestOpsSide::release() { return owner_.release(); }
int32 TestOpsSide::call(const char* request, char* reply, uint32 cap) {
  return testCall(owner_.session(), request, reply, cap);
}

// The fields every form of the class information shares.
template <typename Info>
void fillClassHead(Info& info) {
  // Clears the whole structure, so callers fill in name, version and the like only after this
  // call.
  info = Info{};
  kVst3ClassId.copy_to(info.cid);
  info.cardinality = kManyInstances;
  copy_ascii(info.category, sizeof(info.category), kVstAudioEffectClass);
}

// Describes the single plug-in class and creates its instances. Index 0 is the only valid one in
// the three class information calls, which differ in how much they carry and in text width.
class Factory final : public IPluginFactory3 {
 public:
  tresult queryInterface(const TUID iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    if (FUnknown::iid.matches(iid) || IPluginFactory::iid.matches(iid) || IPluginFactory2::iid.matches(iid) ||
        IPluginFactory3::iid.matches(iid)) {
      *obj = this;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 addRef() override { return 1; }  // one per process, never freed
  uint32 release() override { return 1; }

  tresult getFactoryInfo(PFactoryInfo* info) override {
    if (!info) return kInvalidArgument;
    *info = PFactoryInfo{};
    copy_ascii(info->vendor, sizeof(info->vendor), kPluginVendor);
    copy_ascii(info->url, sizeof(info->url), "https://halvern.app");
    copy_ascii(info->email, sizeof(info->email), "mailto:support@halvern.app");
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
  }
  int32 countClasses() override { return 1; }
  tresult getClassInfo(int32 index, PClassInfo* info) override {
    if (index != 0 || !info) return kInvalidArgument;
    fillClassHead(*info);
    copy_ascii(info->name, sizeof(info->name), kPluginName);
    return kResultOk;
  }
  tresult createInstance(FIDString cid, FIDString iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid || !kVst3ClassId.matches(cid)) return kNoInterface;
    // A constructor that throws gives kOutOfMemory, with *obj already null.
    return guarded(kOutOfMemory, [&] {
      auto* plugin = new Vst3Plugin();
      // The new object has one reference and a successful query makes it two, so the release
      // leaves the host's one. If the interface is unknown, the release takes the count from 1 to
      // 0 and deletes the object.
      const tresult r = static_cast<IComponent*>(plugin)->queryInterface(iid, obj);
      static_cast<IComponent*>(plugin)->release();  // the reference new gave
      return r;
    });
  }
  tresult getClassInfo2(int32 index, PClassInfo2* info) override {
    if (index != 0 || !info) return kInvalidArgument;
    fillClassHead(*info);
    copy_ascii(info->name, sizeof(info->name), kPluginName);
    info->classFlags = kSimpleModeSupported;
    copy_ascii(info->subCategories, sizeof(info->subCategories), "Fx|Network");
    copy_ascii(info->version, sizeof(info->version), kPluginVersion);
    copy_ascii(info->sdkVersion, sizeof(info->sdkVersion), "VST 3.8.1");
    return kResultOk;
  }
  tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override {
    if (index != 0 || !info) return kInvalidArgument;
    fillClassHead(*info);
    copy_utf16(info->name, 64, kPluginName);
    info->classFlags = kSimpleModeSupported;
    copy_ascii(info->subCategories, sizeof(info->subCategories), "Fx|Network");
    copy_utf16(info->version, 64, kPluginVersion);
    copy_utf16(info->sdkVersion, 64, "VST 3.8.1");
    return kResultOk;
  }
  tresult setHostContext(FUnknown*) override { return kResultOk; }
};

}  // namespace

IPluginFactory* vst3Factory() {
  // Built on the first call, which C++ makes thread-safe for a local static; later calls return
  // the same object.
  static Factory factory;
  return &factory;
}

}  // namespace hv::plugin
