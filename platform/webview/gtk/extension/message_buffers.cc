#include "platform/webview/gtk/extension/message_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace hv::platform::gtk::extension {
namespace {

// A spare buffer unused for this long is let go.
constexpr guint kSpareHoldSeconds = 2;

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
// is free for the messages meanwhile. One array at a time; destroying it
// ends and joins the thread. [main], but for its thread.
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
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    cv_.notify_one();
  }

  ~Readier() {
    stop();
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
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
        cv_.wait(lock, [&] { return data_ != nullptr || quit_; });
        if (quit_) return;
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
  bool quit_ = false;         // under `mu_`
  std::atomic<bool> stop_{false};
  std::atomic<bool> busy_{false};  // from start() until the thread has let the bytes go
  std::thread thread_;             // started by the first start()
};
// Its thread is joined when the web process exits.
Readier g_readier;

gboolean let_unused_spare_go(gpointer) {
  if (std::exchange(g_spare.taken, false)) return G_SOURCE_CONTINUE;
  g_spare.hold_source = 0;
  drop_spare();
  return G_SOURCE_REMOVE;
}

gboolean make_spare(gpointer) {
  g_spare.make_source = 0;
  if (!g_spare.array && (g_spare.array = new_array(g_spare.ctx, g_spare.len)))
    g_readier.start(data_of(g_spare.array, g_spare.len), g_spare.len);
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
  g_readier.stop();
  return std::exchange(g_spare.array, nullptr);
}

}  // namespace

void drop_spare() {
  g_readier.stop();
  if (g_spare.make_source) g_source_remove(g_spare.make_source);
  if (g_spare.hold_source) g_source_remove(g_spare.hold_source);
  if (g_spare.array) g_object_unref(g_spare.array);
  if (g_spare.ctx) g_object_unref(g_spare.ctx);
  g_spare = Spare{};
}

JSCValue* take_into_buffer(JSCContext* ctx, void* map, uint32_t slot, uint64_t seq, uint32_t len,
                           std::chrono::steady_clock::duration stall, ring::Take& took) {
  JSCValue* array = take_spare(ctx, len);
  if (!array && (array = new_array(ctx, len))) make_ready(data_of(array, len), len);
  uint8_t* data = array ? data_of(array, len) : nullptr;
  if (array && !data) {
    g_object_unref(array);
    array = nullptr;
  }
  took = ring::take_message(map, slot, seq, len, data, stall);
  if (took != ring::Take::kTaken || !array) {
    if (array) keep_unseen(array, ctx, len);
    if (took == ring::Take::kTaken) took = ring::Take::kNotThere;  // freed, but there was no buffer for it
    return nullptr;
  }
  JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
  g_object_unref(array);
  want_spare(ctx, len);
  return buffer;
}

}  // namespace hv::platform::gtk::extension
