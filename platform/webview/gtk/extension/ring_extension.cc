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
// as soon as the page's turn for a message ends, and a thread of its own makes the buffer's pages
// ready for the copy. Each such buffer is handed out once, as its message's
// own.
//
// Built without the sanitizers: it runs inside WebKit's web process.
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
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

// The bytes of a Uint8Array made here; null unless it has `len` of them.
uint8_t* data_of(JSCValue* array, guint len) {
  gsize got = 0;
  auto* data = static_cast<uint8_t*>(jsc_value_typed_array_get_data(array, &got));
  return got == len ? data : nullptr;
}

// A Uint8Array of `len` bytes of JavaScriptCore's own (one over outside
// memory is refused in the web process).
//
// Its memory, rounded out to huge pages, is asked to be backed by huge pages:
// JavaScriptCore hands the same addresses out again for later messages,
// after giving their pages back, and zeroes them then on the page's thread.
// Faulting 8 MB in 4 KiB pages takes some milliseconds (tens under a
// hypervisor); in 2 MiB pages, well under one.
JSCValue* new_array(JSCContext* ctx, guint len) {
  JSCValue* array = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, len);
  uint8_t* data = array ? data_of(array, len) : nullptr;
  if (!data) {
    if (array) g_object_unref(array);
    return nullptr;
  }
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + len + kHugePage - 1) & ~(kHugePage - 1);
  // Only a hint: without huge pages, or where the range is not all mapped, nothing changes.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  return array;
}

// Makes the pages of a new array's `len` bytes present and written once, so
// that a message's copy into them is a copy alone; stops early once `stop`
// is set. The bytes are zero and stay zero. Populating spares a fault a
// page; the write is for a hypervisor, which backs a guest's page only on
// its first write (some milliseconds an 8 MB message, tens when the host is
// busy). Populated a few pages at a time, so that a stop comes soon.
void make_ready(uint8_t* data, size_t len, const std::atomic<bool>* stop = nullptr) {
  if (len == 0) return;
  const uintptr_t page = static_cast<uintptr_t>(getpagesize());
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + len) & ~(page - 1);
  auto* bytes = static_cast<volatile uint8_t*>(data);
  bytes[0] = 0;
  bytes[len - 1] = 0;
  for (uintptr_t at = begin; at < end;) {
    const uintptr_t to = std::min(end, at + 16 * page);
    // Where it fails, the writes fault the pages in.
    (void)madvise(reinterpret_cast<void*>(at), to - at, MADV_POPULATE_WRITE);
    for (; at < to; at += page) {
      if (stop && stop->load(std::memory_order_relaxed)) return;
      *reinterpret_cast<volatile uint8_t*>(at) = 0;
    }
  }
}

// Makes the spare ready on a thread of its own, so that the page's thread
// is free for the messages meanwhile. One array at a time. [main], but for
// its thread.
class Readier {
 public:
  // Starts on `len` bytes at `data`, which stay alive until stop().
  void start(uint8_t* data, size_t len) {
    stop();
    {
      std::lock_guard lock(mu_);
      data_ = data;
      len_ = len;
      stop_.store(false, std::memory_order_relaxed);
      busy_.store(true, std::memory_order_relaxed);
      if (!running_) {
        running_ = true;
        // It lives as long as the web process: the readier is never destroyed.
        std::thread([this] { run(); }).detach();
      }
    }
    cv_.notify_one();
  }

  // Returns once the thread no longer touches the bytes last started on. A
  // stop waits for one step of the thread's at most (populating 16 pages, or
  // writing one), so it spins.
  void stop() {
    stop_.store(true, std::memory_order_relaxed);
    {
      std::lock_guard lock(mu_);
      if (data_) {  // not begun
        data_ = nullptr;
        busy_.store(false, std::memory_order_relaxed);
      }
    }
    while (busy_.load(std::memory_order_acquire)) ring::cpu_relax();
  }

 private:
  void run() {
    for (;;) {
      uint8_t* data = nullptr;
      size_t len = 0;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return data_ != nullptr; });
        data = std::exchange(data_, nullptr);
        len = len_;
      }
      make_ready(data, len, &stop_);
      // The writes come before the copy into the same pages.
      busy_.store(false, std::memory_order_release);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  uint8_t* data_ = nullptr;  // the array not yet begun on, under `mu_`
  size_t len_ = 0;
  bool running_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> busy_{false};  // from start() until the thread has let the bytes go
};
Readier* const g_readier = new Readier;

void drop_spare() {
  g_readier->stop();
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
  if (!g_spare.array && (g_spare.array = new_array(g_spare.ctx, g_spare.len)))
    g_readier->start(data_of(g_spare.array, g_spare.len), g_spare.len);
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
  // Before the page's own work that waits: at the page's idle priority the
  // next messages, coming while this one's turn ran late, would each make
  // their own buffer on the page's thread.
  if (!g_spare.array && !g_spare.make_source)
    g_spare.make_source = g_idle_add_full(G_PRIORITY_DEFAULT, make_spare, nullptr, nullptr);
  if (!g_spare.hold_source) g_spare.hold_source = g_timeout_add_seconds(kSpareHoldSeconds, let_unused_spare_go, nullptr);
}

// Hands a buffer that the page has not seen back as the spare, if it fits.
void keep_unseen(JSCValue* array, JSCContext* ctx, guint len) {
  if (!g_spare.array && g_spare.ctx == ctx && g_spare.len == len)
    g_spare.array = array;
  else
    g_object_unref(array);
}

// The spare for a message of `len` bytes in `ctx`, if there is one; what of
// it is not ready yet, the copy makes ready.
JSCValue* take_spare(JSCContext* ctx, guint len) {
  if (!g_spare.array || g_spare.ctx != ctx || g_spare.len != len) return nullptr;
  g_readier->stop();
  return std::exchange(g_spare.array, nullptr);
}

JSCValue* take(const char* key, guint slot, double seq, guint len, gpointer) {
  JSCContext* ctx = jsc_context_get_current();
  // The sequence comes as a JavaScript number: a whole one below 2^53.
  if (!g_map || !key || g_key != key || !(seq >= 0 && seq < 9007199254740992.0) || seq != std::floor(seq) ||
      slot >= ring::kSlotCount || len > ring::kSlotSize)
    return jsc_value_new_null(ctx);
  JSCValue* array = take_spare(ctx, len);
  if (!array && (array = new_array(ctx, len))) make_ready(data_of(array, len), len);
  uint8_t* data = array ? data_of(array, len) : nullptr;
  if (array && !data) {
    g_object_unref(array);
    array = nullptr;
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
