// The shell's extension in each web process: it maps the shell's ring of
// large channel messages and gives the program's own page two functions.
//
// __hvRingTake(key, slot, seq, len) copies a slot's message into a new
// ArrayBuffer and hands the slot back (null when the slot does not hold that
// message, undefined when the shell's copy into it stalls: the page asks
// again).
//
// __hvRingWatch(key, channel, callback) watches one of the page's channels
// and returns the number of this process's wake (null without one); with a
// null callback it ends the watch. The shell writes the wake, an eventfd it
// made for this process, as a large message for a channel with that wake
// starts into its slot; the extension then takes the watched channels'
// messages out of the ring, by channel and number, and calls the channel's
// callback with each one's number and ArrayBuffer at once, without waiting
// for its descriptor in the stream. A document's watches end with it.
//
// The functions exist only in the main world of the main frame of an
// "hvapp://app/" page and only once the ring is mapped, and they answer only
// to the run's invoke key, which the shell passes as the extension's start
// data. Of what this process writes into the ring the shell reads back only
// the slots' states, and it only ever writes the wake. All of it runs on the
// web process's main thread, the page's.
//
// Built without the sanitizers: it runs inside WebKit's web process.
#include <glib-unix.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "platform/webview/gtk/extension/message_buffers.h"
#include "platform/webview/gtk/src/frame_ring_layout.h"
#include "platform/webview/gtk/src/ring_take.h"

namespace {

namespace ring = hv::platform::gtk::ring;
using hv::platform::gtk::extension::drop_spare;
using hv::platform::gtk::extension::take_into_buffer;

constexpr const char* kTakeName = "__hvRingTake";
constexpr const char* kWatchName = "__hvRingWatch";
constexpr const char* kOwnOrigin = "hvapp://app/";

// How long a take follows a slot that stops filling before it tells the page
// to ask again; a whole slot's copy takes about a millisecond.
constexpr auto kFillStall = std::chrono::milliseconds(4);
// A page watches a channel or two; this many is a page gone wrong.
constexpr size_t kMaxWatches = 64;
// A JavaScript number that is a whole one from 0 to 2^53 - 1.
constexpr double kMaxExact = 9007199254740991.0;

std::string g_key;
void* g_map = nullptr;  // the ring, once the shell has handed it over
bool g_asked = false;
int g_wake_fd = -1;  // this process's wake, with the ring
guint32 g_wake_id = 0;
guint g_retry_source = 0;  // a look at the ring again, after a stalled take

// A channel of a page in this process that the shell may wake it for.
struct Watch {
  guint64 page = 0;              // the web page whose document watches it
  JSCContext* ctx = nullptr;     // a reference
  JSCValue* callback = nullptr;  // a reference: callback(number, buffer)
};
std::map<uint64_t, Watch> g_watches;  // by channel

bool own_page(WebKitFrame* frame) {
  const char* uri = frame ? webkit_frame_get_uri(frame) : nullptr;
  return uri && std::strncmp(uri, kOwnOrigin, std::strlen(kOwnOrigin)) == 0;
}

bool whole(double v) { return v >= 0 && v <= kMaxExact && v == std::floor(v); }

JSCValue* take(const char* key, guint slot, double seq, guint len, gpointer) {
  JSCContext* ctx = jsc_context_get_current();
  if (!g_map || !key || g_key != key || !whole(seq) || slot >= ring::kSlotCount || len > ring::kSlotSize)
    return jsc_value_new_null(ctx);
  ring::Take took = ring::Take::kNotThere;
  if (JSCValue* buffer = take_into_buffer(ctx, g_map, slot, static_cast<uint64_t>(seq), len, kFillStall, took))
    return buffer;
  return took == ring::Take::kStalled ? jsc_value_new_undefined(ctx) : jsc_value_new_null(ctx);
}

void unwatch(std::map<uint64_t, Watch>::iterator it) {
  g_object_unref(it->second.callback);
  g_object_unref(it->second.ctx);
  g_watches.erase(it);
}

void unwatch_page(guint64 page) {
  for (auto it = g_watches.begin(); it != g_watches.end();) {
    auto next = std::next(it);
    if (it->second.page == page) unwatch(it);
    it = next;
  }
}

JSCValue* watch(const char* key, double channel, JSCValue* callback, gpointer page) {
  JSCContext* ctx = jsc_context_get_current();
  if (g_wake_fd < 0 || !key || g_key != key || !whole(channel) || channel < 1) return jsc_value_new_null(ctx);
  const auto id = static_cast<uint64_t>(channel);
  if (auto it = g_watches.find(id); it != g_watches.end()) unwatch(it);
  if (!callback || !jsc_value_is_function(callback) || g_watches.size() >= kMaxWatches) return jsc_value_new_null(ctx);
  g_watches.emplace(id, Watch{static_cast<guint64>(reinterpret_cast<uintptr_t>(page)), JSC_CONTEXT(g_object_ref(ctx)),
                              JSC_VALUE(g_object_ref(callback))});
  return jsc_value_new_number(ctx, g_wake_id);
}

void hand_over_watched();

gboolean retry(gpointer) {
  g_retry_source = 0;
  hand_over_watched();
  return G_SOURCE_REMOVE;
}

// Takes the watched channels' messages out of the ring, each channel's in the
// order sent, and hands each to its channel's callback.
void hand_over_watched() {
  if (!g_map || g_watches.empty()) return;
  std::array<ring::SlotMessage, ring::kSlotCount> found;
  const size_t n = ring::watched_messages(g_map, [](uint64_t channel) { return g_watches.contains(channel); }, found);
  for (size_t i = 0; i < n; ++i) {
    const ring::SlotMessage& m = found[i];
    // An earlier message's callback may have ended this watch, or its document.
    auto it = g_watches.find(m.channel);
    if (it == g_watches.end()) continue;
    JSCContext* ctx = JSC_CONTEXT(g_object_ref(it->second.ctx));
    JSCValue* callback = JSC_VALUE(g_object_ref(it->second.callback));
    ring::Take took = ring::Take::kNotThere;
    if (JSCValue* buffer = take_into_buffer(ctx, g_map, m.slot, m.seq, m.len, kFillStall, took)) {
      JSCValue* result = jsc_value_function_call(callback, G_TYPE_DOUBLE, static_cast<double>(m.index), JSC_TYPE_VALUE,
                                                 buffer, G_TYPE_NONE);
      if (result) g_object_unref(result);
      jsc_context_clear_exception(ctx);
      g_object_unref(buffer);
    }
    g_object_unref(callback);
    g_object_unref(ctx);
    // The rest waits: its channel's next message would only be held behind this one.
    if (took == ring::Take::kStalled) {
      if (!g_retry_source) g_retry_source = g_timeout_add(1, retry, nullptr);
      return;
    }
  }
}

gboolean on_wake(gint fd, GIOCondition, gpointer) {
  uint64_t count = 0;
  // Nonblocking: it resets the counter, or finds it reset already.
  if (read(fd, &count, sizeof count) < 0) count = 0;
  hand_over_watched();
  return G_SOURCE_CONTINUE;
}

// Gives the frame's main world the functions, when the frame shows our page and the ring is there.
void install(WebKitWebPage* page, WebKitFrame* frame) {
  if (!g_map || !frame || !webkit_frame_is_main_frame(frame) || !own_page(frame)) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  JSCValue* global = jsc_context_get_global_object(ctx);
  // Neither writable, nor enumerable, nor configurable.
  const auto fixed = static_cast<JSCValuePropertyFlags>(0);
  if (!jsc_value_object_has_property(global, kTakeName)) {
    JSCValue* fn = jsc_value_new_function(ctx, kTakeName, G_CALLBACK(take), nullptr, nullptr, JSC_TYPE_VALUE, 4,
                                          G_TYPE_STRING, G_TYPE_UINT, G_TYPE_DOUBLE, G_TYPE_UINT);
    jsc_value_object_define_property_data(global, kTakeName, fixed, fn);
    g_object_unref(fn);
  }
  if (g_wake_fd >= 0 && !jsc_value_object_has_property(global, kWatchName)) {
    // The page's number, for ending its document's watches.
    auto* data = reinterpret_cast<gpointer>(static_cast<uintptr_t>(webkit_web_page_get_id(page)));
    JSCValue* fn = jsc_value_new_function(ctx, kWatchName, G_CALLBACK(watch), data, nullptr, JSC_TYPE_VALUE, 3,
                                          G_TYPE_STRING, G_TYPE_DOUBLE, JSC_TYPE_VALUE);
    jsc_value_object_define_property_data(global, kWatchName, fixed, fn);
    g_object_unref(fn);
  }
  g_object_unref(global);
  g_object_unref(ctx);
}

// Maps the ring at `fd`; false when it is not the shell's ring.
bool map_ring(int fd) {
  // Populated, so that the first message through a slot does not fault on every page.
  void* map = mmap(nullptr, ring::kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return false;
  const ring::Header* h = ring::header_of(map);
  if (h->magic != ring::kMagic || h->slot_count != ring::kSlotCount || h->slot_size != ring::kSlotSize) {
    munmap(map, ring::kMapSize);
    return false;
  }
  g_map = map;
  return true;
}

// The shell's reply: the ring's memfd, and with the wake's number as the parameter, the wake's eventfd.
void on_ring(GObject* source, GAsyncResult* result, gpointer) {
  auto* page = WEBKIT_WEB_PAGE(source);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, nullptr);
  if (!reply) return;
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  GVariant* params = webkit_user_message_get_parameters(reply);
  const int count = fds ? g_unix_fd_list_get_length(fds) : 0;
  const bool with_wake = count == 2 && params && g_variant_is_of_type(params, G_VARIANT_TYPE_UINT32);
  const int ring_fd = count == 1 || with_wake ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  int wake_fd = with_wake ? g_unix_fd_list_get(fds, 1, nullptr) : -1;
  if (ring_fd >= 0 && !g_map && map_ring(ring_fd) && wake_fd >= 0) {
    g_wake_fd = std::exchange(wake_fd, -1);
    g_wake_id = g_variant_get_uint32(params);
    // On the page's thread, as the page's own work.
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, g_wake_fd, G_IO_IN, on_wake, nullptr, nullptr);
  }
  if (ring_fd >= 0) close(ring_fd);
  if (wake_fd >= 0) close(wake_fd);
  g_object_unref(reply);
  // The page's main frame, which may have been shown before the ring came (the call is deprecated, not gone).
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  install(page, webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (world != webkit_script_world_get_default() || !webkit_frame_is_main_frame(frame)) return;
  // A new document: the last one's spare and watches are not this one's.
  drop_spare();
  unwatch_page(webkit_web_page_get_id(page));
  if (!own_page(frame)) return;
  if (g_map) {
    install(page, frame);
  } else if (!g_asked) {
    g_asked = true;
    webkit_web_page_send_message_to_view(page, webkit_user_message_new("hv-ring", nullptr), nullptr, on_ring, nullptr);
  }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                const GVariant* data) {
  if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING))
    g_key = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
  if (g_key.empty()) return;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
