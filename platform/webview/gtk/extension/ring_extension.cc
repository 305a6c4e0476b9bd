// The shell's extension in each web process: it maps the shell's ring of
// large channel messages and gives the program's own page one function,
// __hvRingTake(key, slot, seq, len), which copies a slot's message into a new
// ArrayBuffer and hands the slot back (null when the slot does not hold that
// message, undefined when the shell's copy into it stalls: the page asks
// again). The function exists only in the main world of the main frame of
// an "hvapp://app/" page and only once the ring is mapped, and it answers
// only to the run's invoke key, which the shell passes as the extension's
// start data.
//
// Built without the sanitizers: it runs inside WebKit's web process.
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <chrono>
#include <cmath>
#include <cstring>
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
constexpr const char* kOwnOrigin = "hvapp://app/";

// How long a take follows a slot that stops filling before it tells the page
// to ask again; a whole slot's copy takes about a millisecond.
constexpr auto kFillStall = std::chrono::milliseconds(4);
// A JavaScript number that is a whole one from 0 to 2^53 - 1.
constexpr double kMaxExact = 9007199254740991.0;

std::string g_key;
void* g_map = nullptr;  // the ring, once the shell has handed it over
bool g_asked = false;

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

// Gives the frame's main world the take function, when the frame shows our page and the ring is there.
void install(WebKitFrame* frame) {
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

void on_ring(GObject* source, GAsyncResult* result, gpointer) {
  auto* page = WEBKIT_WEB_PAGE(source);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, nullptr);
  if (!reply) return;
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  const int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  if (fd >= 0 && !g_map) map_ring(fd);
  if (fd >= 0) close(fd);
  g_object_unref(reply);
  // The page's main frame, which may have been shown before the ring came (the call is deprecated, not gone).
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  install(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (world != webkit_script_world_get_default() || !webkit_frame_is_main_frame(frame)) return;
  // A new document: the last one's spare is not this one's.
  drop_spare();
  if (!own_page(frame)) return;
  if (g_map) {
    install(frame);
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
