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
// Allocating a buffer of several megabytes in JavaScriptCore costs more than
// copying the message into it (the allocator zeroes it, or hands out fresh
// pages that fault on the first write) and can set off a collection, so the
// extension makes the buffer for the next message of the same length ahead,
// in the page's idle time. Each such buffer is handed out once, as its
// message's own.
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

#include "platform/webview/gtk/src/frame_ring_layout.h"
#include "platform/webview/gtk/src/ring_take.h"

namespace {

namespace ring = hv::platform::gtk::ring;

constexpr const char* kTakeName = "__hvRingTake";
constexpr const char* kOwnOrigin = "hvapp://app/";

// A spare buffer unused for this long is let go.
constexpr guint kSpareHoldSeconds = 2;
// How long a take follows a slot that stops filling before it tells the page
// to ask again; a whole slot's copy takes about a millisecond.
constexpr auto kFillStall = std::chrono::milliseconds(4);

std::string g_key;
void* g_map = nullptr;  // the ring, once the shell has handed it over
bool g_asked = false;

// The buffer made ahead for the next message.
struct Spare {
  JSCContext* ctx = nullptr;  // the page's context it belongs to (a reference)
  guint len = 0;
  JSCValue* array = nullptr;  // a Uint8Array of `len` bytes, never seen by the page
  guint make_source = 0;      // the idle call that makes it
  guint hold_source = 0;      // the timer that lets an unused one go
  bool taken = false;         // since the timer last looked
};
Spare g_spare;

bool own_page(WebKitFrame* frame) {
  const char* uri = frame ? webkit_frame_get_uri(frame) : nullptr;
  return uri && std::strncmp(uri, kOwnOrigin, std::strlen(kOwnOrigin)) == 0;
}

// A Uint8Array of `len` bytes of JavaScriptCore's own (one over outside
// memory is refused in the web process), with every page faulted in.
JSCValue* new_array(JSCContext* ctx, guint len) {
  JSCValue* array = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, len);
  gsize got = 0;
  auto* data = array ? static_cast<volatile uint8_t*>(jsc_value_typed_array_get_data(array, &got)) : nullptr;
  if (!data || got != len) {
    if (array) g_object_unref(array);
    return nullptr;
  }
  // The bytes are zero already: populating the pages, or writing a zero a
  // page where the kernel cannot, only makes them present.
  const uintptr_t page = static_cast<uintptr_t>(getpagesize());
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + len) & ~(page - 1);
  if (begin >= end || madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0)
    for (size_t i = 0; i < len; i += page) data[i] = 0;
  return array;
}

void drop_spare() {
  if (g_spare.make_source) g_source_remove(g_spare.make_source);
  if (g_spare.hold_source) g_source_remove(g_spare.hold_source);
  if (g_spare.array) g_object_unref(g_spare.array);
  if (g_spare.ctx) g_object_unref(g_spare.ctx);
  g_spare = Spare{};
}

gboolean let_unused_spare_go(gpointer) {
  if (std::exchange(g_spare.taken, false)) return G_SOURCE_CONTINUE;
  g_spare.hold_source = 0;
  drop_spare();
  return G_SOURCE_REMOVE;
}

gboolean make_spare(gpointer) {
  g_spare.make_source = 0;
  if (!g_spare.array) g_spare.array = new_array(g_spare.ctx, g_spare.len);
  return G_SOURCE_REMOVE;
}

// Asks for a spare of `len` bytes in `ctx` once the page is idle.
void want_spare(JSCContext* ctx, guint len) {
  if (g_spare.ctx != ctx || g_spare.len != len) {
    drop_spare();
    g_spare.ctx = JSC_CONTEXT(g_object_ref(ctx));
    g_spare.len = len;
  }
  g_spare.taken = true;
  if (!g_spare.array && !g_spare.make_source) g_spare.make_source = g_idle_add(make_spare, nullptr);
  if (!g_spare.hold_source) g_spare.hold_source = g_timeout_add_seconds(kSpareHoldSeconds, let_unused_spare_go, nullptr);
}

// Hands a buffer that the page has not seen back as the spare, if it fits.
void keep_unseen(JSCValue* array, JSCContext* ctx, guint len) {
  if (!g_spare.array && g_spare.ctx == ctx && g_spare.len == len)
    g_spare.array = array;
  else
    g_object_unref(array);
}

JSCValue* take(const char* key, guint slot, double seq, guint len, gpointer) {
  JSCContext* ctx = jsc_context_get_current();
  // The sequence comes as a JavaScript number: a whole one below 2^53.
  if (!g_map || !key || g_key != key || !(seq >= 0 && seq < 9007199254740992.0) || seq != std::floor(seq) ||
      slot >= ring::kSlotCount || len > ring::kSlotSize)
    return jsc_value_new_null(ctx);
  JSCValue* array = nullptr;
  if (g_spare.ctx == ctx && g_spare.len == len) array = std::exchange(g_spare.array, nullptr);
  if (!array) array = new_array(ctx, len);
  gsize got = 0;
  auto* data = array ? static_cast<uint8_t*>(jsc_value_typed_array_get_data(array, &got)) : nullptr;
  if (array && (!data || got != len)) {
    g_object_unref(array);
    array = nullptr;
    data = nullptr;
  }
  const ring::Take took = ring::take_message(g_map, slot, static_cast<uint64_t>(seq), len, data, kFillStall);
  if (took != ring::Take::kTaken || !array) {
    if (array) keep_unseen(array, ctx, len);
    return took == ring::Take::kStalled ? jsc_value_new_undefined(ctx) : jsc_value_new_null(ctx);
  }
  JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
  g_object_unref(array);
  want_spare(ctx, len);
  return buffer;
}

// Gives the frame's main world the take function, when the frame shows our page and the ring is there.
void install(WebKitFrame* frame) {
  if (!g_map || !frame || !webkit_frame_is_main_frame(frame) || !own_page(frame)) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  JSCValue* global = jsc_context_get_global_object(ctx);
  if (!jsc_value_object_has_property(global, kTakeName)) {
    JSCValue* fn = jsc_value_new_function(ctx, kTakeName, G_CALLBACK(take), nullptr, nullptr, JSC_TYPE_VALUE, 4,
                                          G_TYPE_STRING, G_TYPE_UINT, G_TYPE_DOUBLE, G_TYPE_UINT);
    // Neither writable, nor enumerable, nor configurable.
    jsc_value_object_define_property_data(global, kTakeName, static_cast<JSCValuePropertyFlags>(0), fn);
    g_object_unref(fn);
  }
  g_object_unref(global);
  g_object_unref(ctx);
}

void on_ring(GObject* source, GAsyncResult* result, gpointer) {
  auto* page = WEBKIT_WEB_PAGE(source);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, nullptr);
  if (!reply) return;
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  const int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  if (fd >= 0 && !g_map) {
    // Populated, so that the first message through a slot does not fault on every page.
    void* map = mmap(nullptr, ring::kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (map != MAP_FAILED) {
      const ring::Header* h = ring::header_of(map);
      if (h->magic == ring::kMagic && h->slot_count == ring::kSlotCount && h->slot_size == ring::kSlotSize)
        g_map = map;
      else
        munmap(map, ring::kMapSize);
    }
  }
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
