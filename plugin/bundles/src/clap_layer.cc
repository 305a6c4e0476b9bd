/*
 * Adapts one HalvernSession to the C function tables a CLAP host calls. The factory builds an
 * instance and hands out its embedded plug-in struct; later calls find the instance through
 * plugin_data and forward to the session or the editor. Host parameter changes go straight into
 * the session, while edits made on our side wait in a queue until process or flush sends them out
 * as events. Idle calls run on a host timer, or on our own thread until the host grants one; the
 * editor needs the host timer.
 */
#include "plugin/bundles/clap_layer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/plugin_abi/clap_gui_abi.h"
#include "platform/plugin_abi/test_ops_abi.h"
#include "platform/plugin_kit/idle_timer.h"
#include "plugin/bundles/layer_env.h"
#include "plugin/bundles/src/edit_queue.h"
#include "plugin/bundles/src/embedded_editor.h"

namespace hv::plugin {
namespace {

constexpr uint32_t kIdleMs = 20;
// Bounds what state_load gathers from a host stream: 1048576 bytes are still taken, one more fails
// the load.
constexpr uint64_t kMaxStateLen = 1 << 20;
const char* const kFeatures[] = {"audio-effect", "utility", nullptr};

const clap_plugin_descriptor kDescriptor = {
    CLAP_VERSION,
    kClapPluginId,
    kPluginName,
    kPluginVendor,
    "https://halvern.app",
    "https://halvern.app",
    "https://halvern.app",
    kPluginVersion,
    "Streams clean DAW audio between studios through Halvern",
    kFeatures,
};

// One instance: the host's struct first, so the plugin pointer is ours.
struct ClapInstance final : kit::HostEdits {
  clap_plugin plugin{};
  const clap_host* host = nullptr;
  // The host extension pointers stay null until query_host gets an answer, so they are tested
  // before use; the functions inside them may be null as well.
  const clap_host_params* host_params = nullptr;
  const clap_host_timer_support* host_timers = nullptr;
  std::optional<clap_id> timer_id;
  std::unique_ptr<kit::IdleTimer> own_timer;  // when the host has no timer support
  const clap_host_gui* host_gui = nullptr;
  const clap_host_posix_fd_support* host_fds = nullptr;
  // Members are destroyed in reverse order, so the editor, which is opened on this session, goes
  // before it. The timer thread above would go after it, which is why plugin_destroy stops that
  // thread by hand.
  std::unique_ptr<HalvernSession> session;
  EditQueue edits;  // [main] -> [audio] or flush
  // The open editor [main], with its frame timer and watched descriptor.
  std::unique_ptr<EmbeddedEditor> editor;
  std::optional<clap_id> frame_timer;
  int watched_fd = -1;

  void begin_edit(int index) override { push(EditQueue::kBegin, index, 0); }
  void perform_edit(int index, double normalized) override {
    // CLAP events carry plain values, so the normalized value is converted here, before it is
    // queued.
    push(EditQueue::kValue, index, session->param(index).from_normalized(normalized));
  }
  void end_edit(int index) override { push(EditQueue::kEnd, index, 0); }
  void push(EditQueue::Kind kind, int index, double value) {
    (void)edits.push({kind, index, value});
    // Without running audio no process call would empty the queue, so the host is asked to call
    // flush.
    if (host_params && host_params->request_flush) host_params->request_flush(host);
  }
};

// Goes through plugin_data, which factory_create points at the instance, and not through the
// address of the plug-in struct.
ClapInstance& self(const clap_plugin* p) { return *static_cast<ClapInstance*>(p->plugin_data); }

// Applies the host's parameter changes in list order, so for a parameter that occurs twice the
// later value stays. Event times are not used: in plugin_process, all changes are in before the
// block runs.
void apply_events(ClapInstance& s, const clap_input_events* in) noexcept {
  if (!in) return;
  const uint32_t n = in->size(in);
  for (uint32_t i = 0; i < n; ++i) {
    const clap_event_header* h = in->get(in, i);
    // The size is checked before the cast below, so a shorter event is never read past its end.
    // Other event types and spaces are skipped, not treated as errors.
    if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE ||
        h->size < sizeof(clap_event_param_value)) {
      continue;
    }
    const auto* ev = reinterpret_cast<const clap_event_param_value*>(h);
    if (ev->param_id < static_cast<clap_id>(kNumParams)) s.session->param(static_cast<int>(ev->param_id)).set(ev->value);
  }
}

// Sends queued edits to the host in the order they were made, which keeps each value between its
// gesture's begin and end.
void emit_edits(ClapInstance& s, const clap_output_events* out) noexcept {
  EditQueue::Edit e;
  // `out` is tested first: without an output list nothing is popped, and the edits wait for the
  // next call.
  while (out && s.edits.pop(e)) {
    if (e.kind == EditQueue::kValue) {
      clap_event_param_value ev{};
      ev.header = {sizeof(ev), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      ev.param_id = static_cast<clap_id>(e.index);
      // -1 is CLAP's wildcard: the value is meant for the parameter as a whole, not for one note,
      // port, channel or key.
      ev.note_id = ev.port_index = ev.channel = ev.key = -1;
      ev.value = e.value;
      out->try_push(out, &ev.header);
    } else {
      clap_event_param_gesture ev{};
      ev.header = {sizeof(ev), 0, CLAP_CORE_EVENT_SPACE_ID,
                   e.kind == EditQueue::kBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END, 0};
      ev.param_id = static_cast<clap_id>(e.index);
      out->try_push(out, &ev.header);
    }
  }
}

// Fields whose flag the host did not set keep the defaults of TimeInfo, as does everything when
// there is no transport.
kit::TimeInfo time_of(const clap_event_transport* t) noexcept {
  kit::TimeInfo info;
  if (!t) return info;
  if (t->flags & CLAP_TRANSPORT_HAS_TEMPO) info.tempo = t->tempo;
  if (t->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) {
    // Beat positions are fixed-point numbers: a song position of 3 * CLAP_BEATTIME_FACTOR / 2
    // becomes 1.5.
    info.ppq_pos = static_cast<double>(t->song_pos_beats) / static_cast<double>(CLAP_BEATTIME_FACTOR);
  }
  if (t->flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) {
    info.numerator = t->tsig_num;
    info.denominator = t->tsig_denom;
  }
  info.transport_running = (t->flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
  info.transport_loop = (t->flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0;
  return info;
}

// Plug-in functions.

// [main] The host's extensions; those a host answers with none while the
// plug-in is in its init (or at all, as a host's plug-in scan may) are asked
// for again on later main-thread calls.
void query_host(ClapInstance& s) {
  if (!s.host->get_extension) return;
  auto ext = [&](const char* id) { return s.host->get_extension(s.host, id); };
  if (!s.host_params) s.host_params = static_cast<const clap_host_params*>(ext(CLAP_EXT_PARAMS));
  if (!s.host_timers) s.host_timers = static_cast<const clap_host_timer_support*>(ext(CLAP_EXT_TIMER_SUPPORT));
  if (!s.host_gui) s.host_gui = static_cast<const clap_host_gui*>(ext(CLAP_EXT_GUI));
  if (!s.host_fds) s.host_fds = static_cast<const clap_host_posix_fd_support*>(ext(CLAP_EXT_POSIX_FD_SUPPORT));
}

// [main] Runs the idle calls on the host's timer once it takes one; some
// hosts refuse timers while the plug-in is still in init, so later main-
// thread calls (activation, the editor) try again and stop our own thread.
// The timer stays for the instance's life, editor or not.
bool take_host_timer(ClapInstance& s) {
  if (s.timer_id) return true;
  if (!s.host_timers) query_host(s);
  clap_id id = CLAP_INVALID_ID;
  // A refusal is no failure of the plug-in: init and renewal fall back to our own thread,
  // activation leaves things as they are, and only gui_create turns the host down.
  if (!s.host_timers || !s.host_timers->register_timer || !s.host_timers->register_timer(s.host, kIdleMs, &id)) {
    return false;
  }
  // Our thread stops only once the host has accepted the timer, so a refusal leaves no gap in the
  // idle calls. The host's timer fires on this same main thread, so it can't tick until we return.
  s.own_timer.reset();  // after a tick in progress
  s.timer_id = id;
  return true;
}

// [main] The idle calls without a host timer, on our own thread.
void start_own_timer(ClapInstance& s) {
  // The thread keeps a bare pointer to the session, so the timer must be reset before the session
  // is destroyed.
  HalvernSession* session = s.session.get();
  s.own_timer = std::make_unique<kit::IdleTimer>(std::chrono::milliseconds(kIdleMs),
                                                 [session] { guarded([&] { session->idleWithoutEditor(); }); });
}

// [main] Some hosts drive every plug-in's timers from one clock that they
// stop when their last editor closes, though timers are still registered,
// and start again on the next registration: the idle timer is registered
// anew so the idle calls (and the parameters they carry to the engine) go on.
void renew_host_timer(ClapInstance& s) {
  if (!s.timer_id || !s.host_timers->unregister_timer) return;
  s.host_timers->unregister_timer(s.host, *s.timer_id);
  // Must be cleared first, as take_host_timer returns at once while an id is set and would
  // register nothing.
  s.timer_id.reset();
  if (!take_host_timer(s)) start_own_timer(s);
}

bool plugin_init(const clap_plugin* p) {
  return guarded(false, [&] {
    ClapInstance& s = self(p);
    s.session->set_host_name(s.host->name ? s.host->name : "");
    query_host(s);
    // Either way the idle calls are running when init returns.
    if (!take_host_timer(s)) start_own_timer(s);
    return true;
  });
}

void close_editor(ClapInstance& s);

// Takes down whatever can still call into the instance, then frees it; the host must not use the
// plug-in pointer afterwards. The editor is closed without renewing the idle timer, which goes
// away here too.
void plugin_destroy(const clap_plugin* p) {
  guarded([&] {
    auto* s = static_cast<ClapInstance*>(p->plugin_data);
    close_editor(*s);  // a host that never destroyed its editor
    if (s->timer_id && s->host_timers && s->host_timers->unregister_timer) {
      s->host_timers->unregister_timer(s->host, *s->timer_id);
    }
    // Has to come before the delete: the thread's callback uses the session, which would be
    // destroyed before this member.
    s->own_timer.reset();
    // The session outlives the edit queue during the delete, so it must no longer have a way to
    // push edits into it.
    s->session->set_host_edits(nullptr);
    delete s;
  });
}

bool plugin_activate(const clap_plugin* p, double rate, uint32_t, uint32_t max_frames) {
  return guarded(false, [&] {
    (void)take_host_timer(self(p));
    // The host's smallest block size is ignored; the session is set up for the largest one.
    self(p).session->reset_setup(rate, static_cast<int>(max_frames));
    return true;
  });
}

void plugin_deactivate(const clap_plugin*) {}
bool plugin_start_processing(const clap_plugin*) { return true; }
void plugin_stop_processing(const clap_plugin*) {}
void plugin_reset(const clap_plugin*) {}

// Takes in host changes before the audio, so this block already runs with them, and sends out our
// queued edits in the same call.
clap_process_status plugin_process(const clap_plugin* p, const clap_process* proc) {
  ClapInstance& s = self(p);
  apply_events(s, proc->in_events);
  emit_edits(s, proc->out_events);
  kit::BlockArgs block;
  if (proc->audio_inputs_count > 0 && proc->audio_inputs) {
    block.inputs = proc->audio_inputs[0].data32;
    // At most two channels are used: a host offering six gives 2, one offering a single channel
    // gives 1. A port without 32-bit buffers counts as not connected.
    block.connected_inputs = block.inputs ? static_cast<int>(std::min<uint32_t>(proc->audio_inputs[0].channel_count, 2)) : 0;
  }
  if (proc->audio_outputs_count > 0 && proc->audio_outputs) {
    block.outputs = proc->audio_outputs[0].data32;
    block.connected_outputs =
        block.outputs ? static_cast<int>(std::min<uint32_t>(proc->audio_outputs[0].channel_count, 2)) : 0;
  }
  block.frames = static_cast<int>(proc->frames_count);
  block.time = time_of(proc->transport);
  s.session->process_block(block);
  return CLAP_PROCESS_CONTINUE;
}

// Extensions.

uint32_t ports_count(const clap_plugin*, bool) { return 1; }
bool ports_get(const clap_plugin*, uint32_t index, bool is_input, clap_audio_port_info* info) {
  if (index != 0 || !info) return false;
  std::memset(info, 0, sizeof(*info));
  info->id = 0;
  // The struct was zeroed above and the last byte is never written, so the name stays terminated
  // even when cut.
  std::strncpy(info->name, is_input ? "Input" : "Output", sizeof(info->name) - 1);
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  // Pairs the port with the one of id 0 on the other side, so the host may pass the same buffer as
  // input and output.
  info->in_place_pair = 0;
  return true;
}
const clap_plugin_audio_ports kAudioPorts = {ports_count, ports_get};

uint32_t params_count(const clap_plugin*) { return kNumParams; }
bool params_get_info(const clap_plugin* p, uint32_t index, clap_param_info* info) {
  if (index >= kNumParams || !info) return false;
  return guarded(false, [&] {
    const kit::Param& param = self(p).session->param(static_cast<int>(index));
    std::memset(info, 0, sizeof(*info));
    // Ids are plain indexes, which is what lets events and value calls use them directly. Hosts
    // store automation by id, so reordering the parameters would attach old automation to the
    // wrong ones.
    info->id = index;
    info->flags = CLAP_PARAM_IS_AUTOMATABLE;
    if (param.stepped()) info->flags |= CLAP_PARAM_IS_STEPPED;
    if (param.spec().kind == kit::ParamKind::kEnum) info->flags |= CLAP_PARAM_IS_ENUM;
    std::strncpy(info->name, param.spec().name.c_str(), sizeof(info->name) - 1);
    info->min_value = param.spec().min;
    info->max_value = param.spec().max;
    info->default_value = param.spec().def;
    return true;
  });
}
bool params_get_value(const clap_plugin* p, clap_id id, double* out) {
  if (id >= kNumParams || !out) return false;
  *out = self(p).session->param(static_cast<int>(id)).value();
  return true;
}
bool params_value_to_text(const clap_plugin* p, clap_id id, double value, char* out, uint32_t cap) {
  if (id >= kNumParams || !out || cap == 0) return false;
  return guarded(false, [&] {
    const kit::Param& param = self(p).session->param(static_cast<int>(id));
    std::string text = param.text(value);
    if (!param.spec().unit.empty()) text += " " + param.spec().unit;
    std::strncpy(out, text.c_str(), cap - 1);
    // strncpy leaves no terminator when the text fills the space: with a capacity of 4, "12 dB" is
    // cut to "12 " and this byte ends it.
    out[cap - 1] = 0;
    return true;
  });
}
bool params_text_to_value(const clap_plugin* p, clap_id id, const char* text, double* out) {
  if (id >= kNumParams || !text || !out) return false;
  return guarded(false, [&] {
    const auto v = self(p).session->param(static_cast<int>(id)).parse(text);
    if (!v) return false;
    *out = *v;
    return true;
  });
}
// Does the parameter half of plugin_process without audio. CLAP does not let a host run the two at
// the same time, so the edit queue has one reader at a time.
void params_flush(const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
  apply_events(self(p), in);
  emit_edits(self(p), out);
}
const clap_plugin_params kParams = {params_count, params_get_info, params_get_value, params_value_to_text,
                                    params_text_to_value, params_flush};

bool state_save(const clap_plugin* p, const clap_ostream* stream) {
  return guarded(false, [&] {
    kit::Chunk chunk;
    if (!self(p).session->SerializeState(chunk)) return false;
    const auto bytes = chunk.bytes();
    uint64_t done = 0;
    // A stream may take less than it was offered, so writing goes on from where it stopped. Zero
    // counts as failure like a negative result, or the loop would never end.
    while (done < bytes.size()) {
      const int64_t n = stream->write(stream, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<uint64_t>(n);
    }
    return true;
  });
}
// Gathers the whole stream before the session sees it, so a read error or an oversized state
// leaves the session as it was.
bool state_load(const clap_plugin* p, const clap_istream* stream) {
  return guarded(false, [&] {
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    while (true) {
      const int64_t n = stream->read(stream, buf, sizeof(buf));
      if (n < 0) return false;
      // Zero is the end of the stream, and only a negative count is an error; this differs from
      // writing.
      if (n == 0) break;
      if (bytes.size() + static_cast<uint64_t>(n) > kMaxStateLen) return false;
      bytes.insert(bytes.end(), buf, buf + n);
    }
    return self(p).session->UnserializeState(kit::Chunk(bytes), 0) >= 0;
  });
}
const clap_plugin_state kState = {state_save, state_load};

uint32_t latency_get(const clap_plugin*) { return 0; }
const clap_plugin_latency kLatency = {latency_get};

bool render_hard_realtime(const clap_plugin*) { return false; }
bool render_set(const clap_plugin* p, clap_plugin_render_mode mode) {
  self(p).session->set_offline(mode == CLAP_RENDER_OFFLINE);
  return true;
}
const clap_plugin_render kRender = {render_hard_realtime, render_set};

// One callback serves both timers, told apart by id: the idle timer drives the session, the frame
// timer the editor. An id that is neither does nothing.
void timer_on_timer(const clap_plugin* p, clap_id id) {
  guarded([&] {
    ClapInstance& s = self(p);
    if (s.timer_id && *s.timer_id == id) s.session->OnIdle();
    if (s.frame_timer && *s.frame_timer == id && s.editor) s.editor->on_frame_tick();
  });
}
const clap_plugin_timer_support kTimerSupport = {timer_on_timer};


// The editor: embedded in an "x11" window only, and only for a host whose
// timer runs the idle calls on its main thread, so idle, input and drawing
// share one thread. Some hosts decide once per plug-in whether it has an
// editor, asking an instance made with a host that offers no extensions:
// the editor's extensions and the window kind are offered always, and only
// `create` refuses a host without timers.

bool gui_is_api_supported(const clap_plugin*, const char* api, bool is_floating) {
  return !is_floating && api && !std::strcmp(api, CLAP_WINDOW_API_X11);
}

bool gui_get_preferred_api(const clap_plugin*, const char** api, bool* is_floating) {
  if (api) *api = CLAP_WINDOW_API_X11;
  if (is_floating) *is_floating = false;
  return true;
}

void unwatch_fd(ClapInstance& s) {
  if (s.watched_fd >= 0 && s.host_fds && s.host_fds->unregister_fd) s.host_fds->unregister_fd(s.host, s.watched_fd);
  s.watched_fd = -1;
}

bool gui_create(const clap_plugin* p, const char* api, bool is_floating) {
  return guarded(false, [&] {
    ClapInstance& s = self(p);
    // Refuses a second editor while one is open. take_host_timer comes last, so a request turned
    // down for its window kind registers no timer.
    if (!gui_is_api_supported(p, api, is_floating) || s.editor || !take_host_timer(s)) return false;
    // take_host_timer skips the query when it already has its timer, so the window and descriptor
    // extensions may still be unanswered here.
    query_host(s);
    clap_id id = CLAP_INVALID_ID;
    if (!s.host_timers->register_timer(s.host, kFrameMs, &id)) return false;
    s.frame_timer = id;
    s.editor = EmbeddedEditor::open(*s.session);
    // The frame timer was registered before the editor was opened, so a failed open has to give it
    // back.
    if (!s.editor) {
      s.host_timers->unregister_timer(s.host, id);
      s.frame_timer.reset();
      return false;
    }
    return true;
  });
}

// Shared by gui_destroy and plugin_destroy, and harmless with no editor open. The descriptor and
// the frame timer are taken from the host before the editor goes, so the host does not go on
// watching a descriptor that its owner has given up.
void close_editor(ClapInstance& s) {
  unwatch_fd(s);
  if (s.frame_timer && s.host_timers && s.host_timers->unregister_timer) {
    s.host_timers->unregister_timer(s.host, *s.frame_timer);
  }
  s.frame_timer.reset();
  s.editor.reset();
}

void gui_destroy(const clap_plugin* p) {
  guarded([&] {
    ClapInstance& s = self(p);
    // A repeated destroy must not renew the idle timer again.
    if (!s.editor) return;
    close_editor(s);
    renew_host_timer(s);
  });
}

// The window kind works in physical pixels: the host's scale is not ours to apply.
bool gui_set_scale(const clap_plugin*, double) { return false; }

bool gui_get_size(const clap_plugin* p, uint32_t* width, uint32_t* height) {
  ClapInstance& s = self(p);
  if (!s.editor || !width || !height) return false;
  const gui::PixelSize size = s.editor->size();
  *width = static_cast<uint32_t>(size.width);
  *height = static_cast<uint32_t>(size.height);
  return true;
}

bool gui_can_resize(const clap_plugin* p) { return self(p).editor && self(p).editor->can_resize(); }

bool gui_get_resize_hints(const clap_plugin* p, clap_gui_resize_hints* hints) {
  if (!hints) return false;
  const bool resizable = gui_can_resize(p);
  const kit::PluginConfig& config = self(p).session->config();
  *hints = {resizable, resizable, true, static_cast<uint32_t>(config.editor_width),
            static_cast<uint32_t>(config.editor_height)};
  return true;
}

// Limits a host's size to 32768, so the conversion to int can't turn negative: 4000000000 becomes
// 32768.
int clamp_pixels(uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, 1u << 15)); }

bool gui_adjust_size(const clap_plugin* p, uint32_t* width, uint32_t* height) {
  ClapInstance& s = self(p);
  if (!s.editor || !width || !height) return false;
  const gui::PixelSize size = s.editor->adjust_size(clamp_pixels(*width), clamp_pixels(*height));
  *width = static_cast<uint32_t>(size.width);
  *height = static_cast<uint32_t>(size.height);
  return true;
}

// True only when the size was taken as given; an off-aspect one is adjusted.
bool gui_set_size(const clap_plugin* p, uint32_t width, uint32_t height) {
  return guarded(false, [&] {
    ClapInstance& s = self(p);
    if (!s.editor) return false;
    const gui::PixelSize taken = s.editor->set_size(clamp_pixels(width), clamp_pixels(height));
    // Compared with the clamped request, so 40000 counts as taken as given when the editor took
    // 32768.
    return taken == gui::PixelSize{clamp_pixels(width), clamp_pixels(height)};
  });
}

bool gui_set_parent(const clap_plugin* p, const clap_window* window) {
  return guarded(false, [&] {
    ClapInstance& s = self(p);
    if (!s.editor || !window || !window->api || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0) return false;
    // Setting a new parent would overwrite watched_fd and leave the earlier descriptor registered
    // with the host.
    unwatch_fd(s);
    const clap_host* host = s.host;
    const clap_host_gui* host_gui = s.host_gui;
    // The callback copies the two host pointers and does not refer to the instance. Without the
    // host's window extension it returns false, so a resize request counts as refused.
    const bool made = s.editor->attach(static_cast<uint32_t>(window->x11), [host, host_gui](int w, int h) {
      return host_gui && host_gui->request_resize &&
             host_gui->request_resize(host, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    });
    if (!made) return false;
    const int fd = s.editor->fd();
    // A host that won't watch the descriptor does not fail the call: watched_fd stays -1, and the
    // editor still gets its frame ticks.
    if (s.host_fds && s.host_fds->register_fd && s.host_fds->register_fd(s.host, fd, CLAP_POSIX_FD_READ)) {
      s.watched_fd = fd;
    }
    return true;
  });
}

bool gui_set_transient(const clap_plugin*, const clap_window*) { return false; }  // embedded only
void gui_suggest_title(const clap_plugin*, const char*) {}

bool gui_show(const clap_plugin* p) {
  ClapInstance& s = self(p);
  if (!s.editor) return false;
  guarded([&] { s.editor->set_visible(true); });
  return true;
}

bool gui_hide(const clap_plugin* p) {
  ClapInstance& s = self(p);
  if (!s.editor) return false;
  guarded([&] { s.editor->set_visible(false); });
  return true;
}

const clap_plugin_gui kGui = {gui_is_api_supported, gui_get_preferred_api, gui_create,     gui_destroy,
                              gui_set_scale,        gui_get_size,          gui_can_resize, gui_get_resize_hints,
                              gui_adjust_size,      gui_set_size,          gui_set_parent, gui_set_transient,
                              gui_suggest_title,    gui_show,              gui_hide};

void fd_on_fd(const clap_plugin* p, int fd, clap_posix_fd_flags) {
  guarded([&] {
    ClapInstance& s = self(p);
    // Only the descriptor now registered counts; a late call for an earlier one is dropped.
    if (s.editor && fd == s.watched_fd) s.editor->on_readable();
  });
}
const clap_plugin_posix_fd_support kPosixFd = {fd_on_fd};

int32_t test_ops_call(const clap_plugin* p, const char* request, char* reply, uint32_t cap) {
  return testCall(*self(p).session, request, reply, cap);
}
const hv_clap_test_ops kTestOps = {test_ops_call};

// The tables are constants shared by all instances, so the answer does not depend on the instance
// or on its init. An unknown id gives null, CLAP's sign for an unsupported extension.
const void* plugin_get_extension(const clap_plugin*, const char* id) {
  if (!id) return nullptr;
  if (!std::strcmp(id, CLAP_EXT_GUI)) return &kGui;
  if (!std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT)) return &kPosixFd;
  if (!std::strcmp(id, HV_TEST_OPS_EXT)) return hasTestOps() ? &kTestOps : nullptr;
  if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &kAudioPorts;
  if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &kParams;
  if (!std::strcmp(id, CLAP_EXT_STATE)) return &kState;
  if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &kLatency;
  if (!std::strcmp(id, CLAP_EXT_RENDER)) return &kRender;
  if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &kTimerSupport;
  return nullptr;
}

void plugin_on_main_thread(const clap_plugin*) {}

// Factory and entry.

uint32_t factory_count(const clap_plugin_factory*) { return 1; }
const clap_plugin_descriptor* factory_descriptor(const clap_plugin_factory*, uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
// Builds the instance but does not query the host yet: CLAP forbids asking for host extensions
// before init. If the session's constructor throws, the unique_ptr frees the instance and the host
// gets null.
const clap_plugin* factory_create(const clap_plugin_factory*, const clap_host* host, const char* id) {
  if (!host || !id || std::strcmp(id, kClapPluginId) != 0) return nullptr;
  return guarded(static_cast<const clap_plugin*>(nullptr), [&]() -> const clap_plugin* {
    auto s = std::make_unique<ClapInstance>();
    s->host = host;
    s->session = std::make_unique<HalvernSession>(layerInstanceInfo());
    s->session->set_host_edits(s.get());
    s->plugin = {&kDescriptor,           s.get(),          plugin_init,           plugin_destroy,
                 plugin_activate,        plugin_deactivate, plugin_start_processing, plugin_stop_processing,
                 plugin_reset,           plugin_process,   plugin_get_extension,  plugin_on_main_thread};
    // Ownership passes to the host with this pointer, until plugin_destroy deletes the instance.
    return &s.release()->plugin;
  });
}
const clap_plugin_factory kFactory = {factory_count, factory_descriptor, factory_create};

}  // namespace

bool clapEntryInit(const char*) { return true; }
void clapEntryDeinit() {}
// Any other factory id, or none, gives null.
const void* clapEntryGetFactory(const char* id) {
  return id && !std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) ? &kFactory : nullptr;
}

}  // namespace hv::plugin
