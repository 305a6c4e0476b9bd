/*
 * Drives one CLAP plug-in instance in-process: calls go down through the plug-in's C function
 * tables, and what the plug-in asks for comes back through the tables that hostExtension hands
 * out. open must succeed before the instance is used, since it sets the pointers the other methods
 * work on. Parameter changes queue in pending_ until the next process call; edits, resize
 * requests, timers and watched descriptors travel the other way and wait in containers under mu_.
 * That mutex is not recursive, so the plug-in is called only with it free, because it may call the
 * host back from inside the call.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/plugin_abi/clap_abi.h"
#include "platform/plugin_abi/clap_gui_abi.h"
#include "platform/plugin_abi/test_ops_abi.h"
#include "testing/plugin_host/plugin_host.h"
#include "testing/plugin_host/src/library.h"
#include "testing/plugin_host/src/readable.h"
#include "testing/plugin_host/src/test_ops_reply.h"

namespace hv::testing {
namespace {

// The plug-in holds a pointer to host_, whose host_data is this object, so an instance must stay
// at one address from open until its destruction; openClap keeps it on the heap for that.
class ClapHost final : public PluginHost {
 public:
  explicit ClapHost(HostOptions options) : options_(options) {}
  // Tears down in the reverse order of open: editor, activation, instance, then the entry. lib_ is
  // a member, so the library is closed only after this body, when no plug-in code is left to run.
  // Each step is guarded, so an object whose open failed halfway is destroyed the same way.
  ~ClapHost() override {
    closeEditor();
    if (plugin_) {
      if (active_) plugin_->deactivate(plugin_);
      plugin_->destroy(plugin_);
    }
    if (entry_) entry_->deinit();
  }

  // Takes the bundle from file to initialised instance. On failure it returns at once with error
  // set and leaves what was already made to the destructor. The seam goes in before the entry's
  // init, so the plug-in's own code starts with it in place.
  bool open(const std::string& path, const std::string& seam, std::string& error) {
    if (!lib_.open(path, error) || !lib_.setupSeam(seam, error)) return false;
    entry_ = static_cast<const clap_plugin_entry*>(lib_.symbol("clap_entry"));
    if (!entry_ || !entry_->init || !entry_->init(path.c_str())) {
      error = "no usable clap_entry";
      // A null entry_ keeps the destructor from calling deinit on an entry whose init did not
      // succeed.
      entry_ = nullptr;
      return false;
    }
    const auto* factory = static_cast<const clap_plugin_factory*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!factory || factory->get_plugin_count(factory) < 1) {
      error = "no plug-in factory";
      return false;
    }
    // Only the factory's first plug-in is hosted; a bundle with several shows none of the others.
    desc_ = factory->get_plugin_descriptor(factory, 0);
    host_.clap_version = CLAP_VERSION;
    host_.host_data = this;
    host_.name = "Halvern Test Host";
    host_.vendor = "Halvern";
    host_.url = "";
    host_.version = "1";
    host_.get_extension = &ClapHost::hostExtension;
    host_.request_restart = [](const clap_host*) {};
    host_.request_process = [](const clap_host*) {};
    host_.request_callback = [](const clap_host*) {};
    plugin_ = desc_ ? factory->create_plugin(factory, &host_, desc_->id) : nullptr;
    // hostExtension and the timer registration read this flag to refuse things during init, as
    // HostOptions asks. It covers init alone: a query made from within create_plugin is answered
    // as usual.
    inInit_ = true;
    const bool initialized = plugin_ && plugin_->init(plugin_);
    inInit_ = false;
    if (!initialized) {
      error = "the factory made no instance";
      return false;
    }
    // CLAP allows extension queries only once init has succeeded. Each pointer stays null when the
    // plug-in lacks the extension, and the methods that use one test it first.
    ports_ = static_cast<const clap_plugin_audio_ports*>(plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS));
    params_ = static_cast<const clap_plugin_params*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    state_ = static_cast<const clap_plugin_state*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
    latency_ = static_cast<const clap_plugin_latency*>(plugin_->get_extension(plugin_, CLAP_EXT_LATENCY));
    render_ = static_cast<const clap_plugin_render*>(plugin_->get_extension(plugin_, CLAP_EXT_RENDER));
    timers_ = static_cast<const clap_plugin_timer_support*>(plugin_->get_extension(plugin_, CLAP_EXT_TIMER_SUPPORT));
    gui_ = static_cast<const clap_plugin_gui*>(plugin_->get_extension(plugin_, CLAP_EXT_GUI));
    fdSupport_ =
        static_cast<const clap_plugin_posix_fd_support*>(plugin_->get_extension(plugin_, CLAP_EXT_POSIX_FD_SUPPORT));
    return true;
  }

  bool editorOffered() override { return gui_ && gui_->is_api_supported(plugin_, CLAP_WINDOW_API_X11, false); }
  bool openEditor(uint32_t parent, std::string& error) override {
    if (!editorOffered()) {
      error = "no editor for an embedded x11 window";
      return false;
    }
    if (!gui_->create(plugin_, CLAP_WINDOW_API_X11, false)) {
      error = "gui create failed";
      return false;
    }
    // Set before set_parent, because closeEditor does nothing while this is false and the failure
    // path below depends on it to destroy the created GUI.
    editorOpen_ = true;
    // Undoes the stop that an earlier closeEditor made under timersStopWithEditor, even if the
    // plug-in registers no new timer for this editor.
    clockRunning_ = true;
    clap_window window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent;
    if (!gui_->set_parent(plugin_, &window)) {
      error = "gui set_parent failed";
      closeEditor();
      return false;
    }
    gui_->show(plugin_);
    return true;
  }
  // May be called with no editor open, as the destructor does; it then returns without touching
  // gui_, which can be null.
  void closeEditor() override {
    if (!editorOpen_) return;
    gui_->hide(plugin_);
    // The clock stops before destroy, so a timer that the plug-in registers while its GUI is being
    // destroyed starts the clock again and keeps running.
    if (options_.timersStopWithEditor) clockRunning_ = false;
    gui_->destroy(plugin_);
    editorOpen_ = false;
  }
  std::optional<EditorSize> editorSize() override {
    uint32_t w = 0, h = 0;
    if (!editorOpen_ || !gui_->get_size(plugin_, &w, &h)) return std::nullopt;
    return EditorSize{static_cast<int>(w), static_cast<int>(h)};
  }
  bool editorCanResize() override { return editorOpen_ && gui_->can_resize(plugin_); }
  std::optional<EditorSize> adjustEditor(EditorSize size) override {
    uint32_t w = static_cast<uint32_t>(size.width), h = static_cast<uint32_t>(size.height);
    if (!editorOpen_ || !gui_->adjust_size(plugin_, &w, &h)) return std::nullopt;
    return EditorSize{static_cast<int>(w), static_cast<int>(h)};
  }
  void resizeEditor(EditorSize size) override {
    if (editorOpen_) gui_->set_size(plugin_, static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height));
  }
  // Hands over the requests and leaves the list empty, so each one is reported once.
  std::vector<EditorSize> takeResizeRequests() override {
    std::lock_guard lock(mu_);
    return std::exchange(resizeRequests_, {});
  }
  std::vector<int> watchedDescriptors() override {
    std::lock_guard lock(mu_);
    return std::vector<int>(fds_.begin(), fds_.end());
  }
  // watchedDescriptors returns a copy and releases the lock, so a callback may add or remove
  // descriptors during the round. Changes made then show in the next round.
  void runDescriptors() override {
    if (!fdSupport_) return;
    for (int fd : readable_now(watchedDescriptors())) fdSupport_->on_fd(plugin_, fd, CLAP_POSIX_FD_READ);
  }
  std::vector<uint32_t> timerPeriods() override {
    std::lock_guard lock(mu_);
    std::vector<uint32_t> out;
    for (const auto& [id, period] : timerPeriods_) out.push_back(period);
    return out;
  }

  std::string kind() const override { return "clap"; }
  std::string name() override { return desc_->name; }
  std::string vendor() override { return desc_->vendor; }
  int inputChannels() override { return channels(true); }
  int outputChannels() override { return channels(false); }

  // A parameter whose get_info fails is skipped, so the list can be shorter than the plug-in's
  // count and a position in it is not a parameter index. The unit is left empty here.
  std::vector<HostParam> params() override {
    std::vector<HostParam> out;
    if (!params_) return out;
    for (uint32_t i = 0; i < params_->count(plugin_); ++i) {
      clap_param_info info{};
      if (!params_->get_info(plugin_, i, &info)) continue;
      out.push_back({info.id, info.name, info.min_value, info.max_value, info.default_value,
                     (info.flags & CLAP_PARAM_IS_STEPPED) != 0, ""});
    }
    return out;
  }
  // Gives 0 when the plug-in has no parameters extension. A value still queued by setParam does
  // not show, because the plug-in has not received it yet.
  double paramValue(uint32_t id) override {
    double v = 0;
    if (params_) params_->get_value(plugin_, id, &v);
    return v;
  }
  std::string paramText(uint32_t id, double plain) override {
    char buf[256] = {};
    if (!params_ || !params_->value_to_text(plugin_, id, plain, buf, sizeof(buf))) return "";
    return buf;
  }
  void setParam(uint32_t id, double plain) override {
    clap_event_param_value ev{};
    // Time 0 puts the change on the first sample of the next block; several changes to one
    // parameter are kept and delivered in call order.
    ev.header = {sizeof(ev), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    ev.param_id = id;
    // In CLAP, -1 is the wildcard for note, port, channel and key, so the change applies to the
    // parameter as a whole and not to one voice.
    ev.note_id = ev.port_index = ev.channel = ev.key = -1;
    ev.value = plain;
    pending_.push_back(ev);
  }

  // Also serves to change rate or block size: CLAP accepts activate only on an inactive plug-in,
  // so a running one is deactivated first. The minimum block is 1 frame, which allows a short last
  // block. If the plug-in refuses, active_ is false and process fails until a later call succeeds.
  bool activate(double rate, int maxFrames, bool offline) override {
    if (active_) plugin_->deactivate(plugin_);
    if (render_) render_->set(plugin_, offline ? CLAP_RENDER_OFFLINE : CLAP_RENDER_REALTIME);
    active_ = plugin_->activate(plugin_, rate, 1, static_cast<uint32_t>(maxFrames));
    if (active_) plugin_->start_processing(plugin_);
    return active_;
  }

  bool process(float* const* in, float* const* out, int frames, const HostTransport& t) override {
    if (!active_) return false;
    clap_event_transport transport{};
    transport.header = {sizeof(transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE |
                      (t.playing ? CLAP_TRANSPORT_IS_PLAYING : 0u) | (t.loop ? CLAP_TRANSPORT_IS_LOOP_ACTIVE : 0u);
    transport.tempo = t.tempo;
    // CLAP counts beats in fixed point, so ppq 1.5 becomes one and a half times
    // CLAP_BEATTIME_FACTOR.
    transport.song_pos_beats = static_cast<clap_beattime>(t.ppq * static_cast<double>(CLAP_BEATTIME_FACTOR));
    transport.tsig_num = static_cast<uint16_t>(t.num);
    transport.tsig_denom = static_cast<uint16_t>(t.den);

    // One stereo port each way. The const_casts only fit the C struct's pointer types, and `in`
    // and `out` may be the same buffers, as the command-line host passes them.
    clap_audio_buffer ins{const_cast<float**>(in), nullptr, 2, 0, 0};
    clap_audio_buffer outs{const_cast<float**>(out), nullptr, 2, 0, 0};
    clap_process p{};
    p.frames_count = static_cast<uint32_t>(frames);
    // A null transport is how CLAP says that the host has none; the struct filled above is then
    // ignored.
    p.transport = t.present ? &transport : nullptr;
    p.audio_inputs = &ins;
    p.audio_outputs = &outs;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    InEvents inEvents(pending_);
    OutEvents outEvents(*this);
    p.in_events = &inEvents.list;
    p.out_events = &outEvents.list;
    const bool ok = plugin_->process(plugin_, &p) != CLAP_PROCESS_ERROR;
    // Cleared only after the call, since inEvents reads pending_ by reference. The changes are
    // dropped after a failed block too, so they are not sent twice.
    pending_.clear();
    return ok;
  }

  std::vector<uint8_t> saveState() override {
    std::vector<uint8_t> bytes;
    clap_ostream out{&bytes, [](const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
                       auto* v = static_cast<std::vector<uint8_t>*>(s->ctx);
                       const auto* p = static_cast<const uint8_t*>(data);
                       // A plug-in that does not loop over the returned count loses data here: 20
                       // bytes have to arrive as 7, 7 and 6.
                       v->insert(v->end(), p, p + std::min<uint64_t>(size, 7));  // short writes, as hosts may do
                       return static_cast<int64_t>(std::min<uint64_t>(size, 7));
                     }};
    if (!state_ || !state_->save(plugin_, &out)) return {};
    return bytes;
  }
  // Feeds the state through a cursor that gives at most 5 bytes per read, so the plug-in must keep
  // reading until it gets 0. A plug-in asking for plenty each time receives a 12-byte state as 5,
  // 5, 2 and then 0, the end of the stream.
  bool loadState(const std::vector<uint8_t>& state) override {
    struct Cursor {
      const std::vector<uint8_t>* bytes;
      size_t pos;
    } cursor{&state, 0};
    clap_istream in{&cursor, [](const clap_istream* s, void* buffer, uint64_t size) -> int64_t {
                      auto* c = static_cast<Cursor*>(s->ctx);
                      const size_t n = std::min<size_t>({static_cast<size_t>(size), c->bytes->size() - c->pos, 5});
                      std::memcpy(buffer, c->bytes->data() + c->pos, n);
                      c->pos += n;
                      return static_cast<int64_t>(n);
                    }};
    return state_ && state_->load(plugin_, &in);
  }
  uint32_t latency() override { return latency_ ? latency_->get(plugin_) : 0; }
  // The extension is looked up on each call; a bundle without it gives nullopt, which tells the
  // caller that it is no test flavour.
  std::optional<std::string> testCall(const std::string& request) override {
    const auto* ops = static_cast<const hv_clap_test_ops*>(plugin_->get_extension(plugin_, HV_TEST_OPS_EXT));
    if (!ops) return std::nullopt;
    return test_ops_reply([&](char* reply, uint32_t cap) { return ops->call(plugin_, request.c_str(), reply, cap); });
  }

  // Fires each registered timer once per call, whatever its period; the caller sets the pace. The
  // ids are copied first, so on_timer can register or unregister timers without breaking the loop
  // or blocking on mu_.
  void runTimers() override {
    if (!timers_ || !clockRunning_) return;
    std::vector<clap_id> ids;
    {
      std::lock_guard lock(mu_);
      for (const auto& [id, period] : timerPeriods_) ids.push_back(id);
    }
    for (clap_id id : ids) timers_->on_timer(plugin_, id);
  }
  // Serves a pending flush request first, so edits made while no blocks are running are reported
  // as well. The flush must come before the lock, because its output events go through note, which
  // takes mu_ itself.
  std::vector<std::string> takeEdits() override {
    if (params_ && flushRequested_.exchange(false)) {
      InEvents none(noEvents_);
      OutEvents out(*this);
      params_->flush(plugin_, &none.list, &out.list);
    }
    std::lock_guard lock(mu_);
    return std::exchange(edits_, {});
  }
  size_t timerCount() {
    std::lock_guard lock(mu_);
    return timerPeriods_.size();
  }

 private:
  // Presents a vector as a CLAP input list. It keeps a reference, so the vector must outlive it
  // and stay unchanged while the plug-in reads. list.ctx points at this object, so it must not be
  // copied or moved; an index past the end gives null.
  struct InEvents {
    explicit InEvents(const std::vector<clap_event_param_value>& events) : events(events) {
      list.ctx = this;
      list.size = [](const clap_input_events* l) {
        return static_cast<uint32_t>(static_cast<InEvents*>(l->ctx)->events.size());
      };
      list.get = [](const clap_input_events* l, uint32_t i) -> const clap_event_header* {
        const auto& e = static_cast<InEvents*>(l->ctx)->events;
        return i < e.size() ? &e[i].header : nullptr;
      };
    }
    const std::vector<clap_event_param_value>& events;
    clap_input_events list{};
  };
  // Passes each event the plug-in pushes to note and accepts it, even a type that note ignores.
  // Here too ctx is the object's own address, so it has to stay in place during the call.
  struct OutEvents {
    explicit OutEvents(ClapHost& host) : host(host) {
      list.ctx = this;
      list.try_push = [](const clap_output_events* l, const clap_event_header* h) {
        static_cast<OutEvents*>(l->ctx)->host.note(h);
        return true;
      };
    }
    ClapHost& host;
    clap_output_events list{};
  };

  // Turns an output event into a line for takeEdits; events other than values and gestures leave
  // no trace. It runs inside process or flush, hence the lock.
  void note(const clap_event_header* h) {
    std::lock_guard lock(mu_);
    if (h->type == CLAP_EVENT_PARAM_VALUE) {
      const auto* ev = reinterpret_cast<const clap_event_param_value*>(h);
      // std::to_string writes six decimals, so a value of 0.25 on parameter 4 reads "set 4
      // 0.250000".
      edits_.push_back("set " + std::to_string(ev->param_id) + " " + std::to_string(ev->value));
    } else if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END) {
      const auto* ev = reinterpret_cast<const clap_event_param_gesture*>(h);
      edits_.push_back((h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? "begin " : "end ") + std::to_string(ev->param_id));
    }
  }

  // Looks at the first port of the direction only; no ports extension, no port or a failed query
  // counts as 0 channels.
  int channels(bool input) {
    clap_audio_port_info info{};
    if (!ports_ || ports_->count(plugin_, input) < 1 || !ports_->get(plugin_, 0, input, &info)) return 0;
    return static_cast<int>(info.channel_count);
  }

  // The tables are static and shared by all instances, and their lambdas capture nothing, so each
  // callback finds its own instance through host_data. An id not listed gives null, CLAP's answer
  // for an unsupported extension.
  static const void* hostExtension(const clap_host* h, const char* id) {
    static const clap_host_timer_support kTimers = {
        [](const clap_host* host, uint32_t period, clap_id* out) {
          auto* self = static_cast<ClapHost*>(host->host_data);
          // Here the extension itself is offered and only the registration fails, unlike
          // extensionsAfterInit, which hides the extension.
          if (self->options_.timersAfterInit && self->inInit_) return false;
          std::lock_guard lock(self->mu_);
          *out = self->nextTimer_++;
          self->timerPeriods_[*out] = period;
          // A registration restarts a clock stopped by closeEditor, and with it the older timers,
          // since one flag serves them all.
          self->clockRunning_ = true;
          return true;
        },
        [](const clap_host* host, clap_id id) {
          auto* self = static_cast<ClapHost*>(host->host_data);
          std::lock_guard lock(self->mu_);
          return self->timerPeriods_.erase(id) == 1;
        }};
    // Rescan and clear are accepted and ignored. A flush request only sets a flag, which the next
    // takeEdits acts on.
    static const clap_host_params kParams = {
        [](const clap_host*, uint32_t) {}, [](const clap_host*, clap_id, uint32_t) {},
        [](const clap_host* host) { static_cast<ClapHost*>(host->host_data)->flushRequested_ = true; }};
    static const clap_host_gui kGui = {
        [](const clap_host*) {},
        [](const clap_host* host, uint32_t w, uint32_t h) {
          auto* self = static_cast<ClapHost*>(host->host_data);
          std::lock_guard lock(self->mu_);
          self->resizeRequests_.push_back({static_cast<int>(w), static_cast<int>(h)});
          return true;  // the host's window follows; the plug-in resizes its own
        },
        [](const clap_host*) { return true; }, [](const clap_host*) { return true; },
        [](const clap_host*, bool) {}};
    static const clap_host_posix_fd_support kFds = {
        [](const clap_host* host, int fd, clap_posix_fd_flags) {
          auto* self = static_cast<ClapHost*>(host->host_data);
          std::lock_guard lock(self->mu_);
          // False for a descriptor already watched. The flags are not stored: runDescriptors looks
          // for readable ones and reports only reads.
          return self->fds_.insert(fd).second;
        },
        [](const clap_host* host, int fd, clap_posix_fd_flags) {
          auto* self = static_cast<ClapHost*>(host->host_data);
          std::lock_guard lock(self->mu_);
          // A change of flags alters nothing here; the result just says whether the descriptor is
          // watched.
          return self->fds_.count(fd) == 1;
        },
        [](const clap_host* host, int fd) {
          auto* self = static_cast<ClapHost*>(host->host_data);
          std::lock_guard lock(self->mu_);
          return self->fds_.erase(fd) == 1;
        }};
    const auto* self = static_cast<const ClapHost*>(h->host_data);
    const HostOptions& options = self->options_;
    // Checked before any id, so it overrides the timers and descriptors options while init runs.
    if (options.extensionsAfterInit && self->inInit_) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return options.timers ? &kTimers : nullptr;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &kParams;
    if (!std::strcmp(id, CLAP_EXT_GUI)) return &kGui;
    if (!std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT)) return options.descriptors ? &kFds : nullptr;
    return nullptr;
  }

  const HostOptions options_;
  Library lib_;
  const clap_plugin_entry* entry_ = nullptr;
  const clap_plugin_descriptor* desc_ = nullptr;
  clap_host host_{};
  const clap_plugin* plugin_ = nullptr;
  const clap_plugin_audio_ports* ports_ = nullptr;
  const clap_plugin_params* params_ = nullptr;
  const clap_plugin_state* state_ = nullptr;
  const clap_plugin_latency* latency_ = nullptr;
  const clap_plugin_render* render_ = nullptr;
  const clap_plugin_timer_support* timers_ = nullptr;
  const clap_plugin_gui* gui_ = nullptr;
  const clap_plugin_posix_fd_support* fdSupport_ = nullptr;
  bool editorOpen_ = false;
  bool inInit_ = false;
  bool clockRunning_ = true;  // [main]
  bool active_ = false;
  std::vector<clap_event_param_value> pending_;
  // Stays empty. takeEdits needs a vector that outlives its InEvents, and pending_ must wait for
  // the next block.
  std::vector<clap_event_param_value> noEvents_;
  // Atomic because CLAP lets a plug-in request a flush from threads other than the main one.
  std::atomic<bool> flushRequested_{false};
  // Guards timerPeriods_, nextTimer_, edits_, resizeRequests_ and fds_, the members that the
  // plug-in's callbacks change.
  std::mutex mu_;
  std::map<clap_id, uint32_t> timerPeriods_;
  // Counts up and never reuses the id of an unregistered timer.
  clap_id nextTimer_ = 1;
  std::vector<std::string> edits_;
  std::vector<EditorSize> resizeRequests_;
  std::set<int> fds_;
};

}  // namespace

// On failure the half-opened host is destroyed before this returns, which undoes the steps that
// had succeeded.
std::unique_ptr<PluginHost> openClap(const std::string& path, std::string& error, const std::string& seam,
                                     HostOptions options) {
  auto host = std::make_unique<ClapHost>(options);
  if (!host->open(path, seam, error)) return nullptr;
  return host;
}

}  // namespace hv::testing
