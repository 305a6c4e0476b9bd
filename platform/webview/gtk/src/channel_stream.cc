#include "platform/webview/gtk/src/channel_stream.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/webview/gtk/src/shell_core.h"

namespace hv::platform::gtk {
namespace {

// What the stream object holds. WebKit may read the stream from a thread of
// its own: the waiting read is completed from whichever thread makes bytes
// available (GTask hands the result to the reader's context).
// WebKit answers the page's request only once the first bytes of the body
// are read, so every stream begins with these.
constexpr char kChannelPreamble[4] = {'H', 'V', 'C', 'H'};

struct StreamState {
  std::shared_ptr<ChannelQueue> queue;
  std::weak_ptr<ShellCore> core;
  uint64_t id = 0;

  std::mutex mu;
  std::condition_variable cv;  // wakes synchronous readers
  size_t preamble_done = 0;    // of kChannelPreamble
  GTask* pending = nullptr;    // the asynchronous read waiting for a push, with its buffer
  void* buffer = nullptr;
  gsize count = 0;
  GSource* cancel_watch = nullptr;

  // Copies the queue's bytes, after the preamble. [mu]
  size_t take(void* out, size_t len) {
    size_t n = 0;
    auto* p = static_cast<uint8_t*>(out);
    while (preamble_done < sizeof kChannelPreamble && n < len) p[n++] = static_cast<uint8_t>(kChannelPreamble[preamble_done++]);
    return n + queue->read(p + n, len - n);
  }

  // Completes the waiting read when the queue has bytes, has been closed, or `cancelled`.
  void try_pending(bool cancelled = false) {
    GTask* task = nullptr;
    GSource* watch = nullptr;
    gssize n = 0;
    {
      std::lock_guard lock(mu);
      if (!pending) return;
      if (!cancelled) {
        n = static_cast<gssize>(take(buffer, count));
        if (n == 0 && !queue->closed()) return;
      }
      task = std::exchange(pending, nullptr);
      watch = std::exchange(cancel_watch, nullptr);
    }
    if (watch) {
      g_source_destroy(watch);
      g_source_unref(watch);
    }
    if (cancelled)
      g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the page has gone");
    else
      g_task_return_int(task, n);
    g_object_unref(task);
  }

  void wake() {
    cv.notify_all();
    try_pending();
  }

  void close() {
    queue->close();
    cv.notify_all();
    if (auto c = core.lock()) {
      {
        MutexLock lock(c->mu);
        c->channels.erase(id);
      }
      // The page reads no more descriptors: the slots they stand for are free again.
      if (c->ring) c->ring->release_owner(id);
    }
  }
};

}  // namespace
}  // namespace hv::platform::gtk

extern "C" {

struct HvChannelStream {
  GInputStream parent;
  hv::platform::gtk::StreamState* state;
};
struct HvChannelStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(HvChannelStream, hv_channel_stream, G_TYPE_INPUT_STREAM)

static void hv_channel_sync_cancelled(GCancellable*, gpointer data) {
  static_cast<hv::platform::gtk::StreamState*>(data)->cv.notify_all();
}

static gssize hv_channel_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                                     GError** error) {
  auto* st = reinterpret_cast<HvChannelStream*>(stream)->state;
  const gulong hook = cancellable ? g_cancellable_connect(cancellable, G_CALLBACK(hv_channel_sync_cancelled), st, nullptr) : 0;
  gssize n = 0;
  {
    std::unique_lock lock(st->mu);
    st->cv.wait(lock, [&] {
      n = static_cast<gssize>(st->take(buffer, count));
      return n > 0 || st->queue->closed() || g_cancellable_is_cancelled(cancellable);
    });
  }
  if (hook) g_cancellable_disconnect(cancellable, hook);
  if (n == 0 && g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  return n;
}

static gboolean hv_channel_cancelled(GCancellable*, gpointer data) {
  auto* st = static_cast<hv::platform::gtk::StreamState*>(data);
  st->try_pending(true);
  st->close();
  return G_SOURCE_REMOVE;
}

static void hv_channel_stream_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                                         GAsyncReadyCallback callback, gpointer data) {
  auto* st = reinterpret_cast<HvChannelStream*>(stream)->state;
  GTask* task = g_task_new(stream, cancellable, callback, data);
  {
    std::lock_guard lock(st->mu);
    if (st->pending) {
      g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PENDING, "a read is already waiting");
      g_object_unref(task);
      return;
    }
    st->pending = task;
    st->buffer = buffer;
    st->count = count;
    if (cancellable) {
      st->cancel_watch = g_cancellable_source_new(cancellable);
      g_source_set_callback(st->cancel_watch, G_SOURCE_FUNC(hv_channel_cancelled), st, nullptr);
      g_source_attach(st->cancel_watch, g_main_context_get_thread_default());
    }
  }
  st->try_pending();
}

static gssize hv_channel_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

static gboolean hv_channel_stream_close(GInputStream* stream, GCancellable*, GError**) {
  reinterpret_cast<HvChannelStream*>(stream)->state->close();
  return TRUE;
}

static void hv_channel_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<HvChannelStream*>(object);
  self->state->close();
  delete self->state;
  G_OBJECT_CLASS(hv_channel_stream_parent_class)->finalize(object);
}

static void hv_channel_stream_class_init(HvChannelStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = hv_channel_stream_finalize;
  GInputStreamClass* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = hv_channel_stream_read;
  in->read_async = hv_channel_stream_read_async;
  in->read_finish = hv_channel_stream_read_finish;
  in->close_fn = hv_channel_stream_close;
}

static void hv_channel_stream_init(HvChannelStream* self) { self->state = nullptr; }

}  // extern "C"

namespace hv::platform::gtk {

bool GtkChannel::send(std::vector<uint8_t> message) {
  uint32_t slot = 0;
  {
    MutexLock lock(send_mu_);
    if (!ring_ || message.size() < ring::kMinMessage || message.size() > ring::kSlotSize) {
      if (!queue_->push(std::move(message))) return false;
      ++accepted_;
      return true;
    }
    if (queue_->closed()) return false;
    std::optional<FrameRing::Put> put = ring_->claim(message.size(), id_, accepted_ + 1);
    if (!put) return false;
    // The descriptor and the wake go first, so that the page's way to the
    // message overlaps the copy. With a wake, the stream's reader is woken
    // only once the slot is filled: the page's web process takes the message
    // out meanwhile, and the shell's main thread, woken to read the stream,
    // would take this thread's processor from the copy.
    const bool pushed = wake_ ? queue_->push_quietly(std::move(put->descriptor), true)
                              : queue_->push(std::move(put->descriptor), true);
    if (!pushed) {
      ring_->give_back(put->slot, id_);
      return false;
    }
    ++accepted_;
    if (wake_) wake_->signal();
    slot = put->slot;
  }
  // Outside the lock: the next message may be claimed and announced meanwhile.
  ring_->fill(slot, message);
  if (wake_) queue_->wake_reader();
  // A channel that closed while the slot filled released its slots before
  // this one was filled: this one comes back here.
  if (queue_->closed()) ring_->give_back(slot, id_);
  return true;
}

GInputStream* channel_stream_new(std::shared_ptr<ChannelQueue> queue, std::weak_ptr<ShellCore> core, uint64_t id) {
  auto* stream = static_cast<HvChannelStream*>(g_object_new(hv_channel_stream_get_type(), nullptr));
  stream->state = new StreamState{std::move(queue), core, id};
  // A push wakes the waiting read from the pushing thread.
  GWeakRef* weak = g_new0(GWeakRef, 1);
  g_weak_ref_init(weak, stream);
  std::shared_ptr<GWeakRef> ref(weak, [](GWeakRef* r) {
    g_weak_ref_clear(r);
    g_free(r);
  });
  stream->state->queue->set_on_ready([ref] {
    auto* s = static_cast<HvChannelStream*>(g_weak_ref_get(ref.get()));
    if (!s) return;
    s->state->wake();
    g_object_unref(s);
  });
  return G_INPUT_STREAM(stream);
}

}  // namespace hv::platform::gtk
