#include "platform/webview/gtk/src/channel_stream.h"

#include <optional>

#include "platform/webview/gtk/src/shell_core.h"

namespace hv::platform::gtk {
namespace {

// What the stream object holds; lives on the main thread.
struct StreamState {
  std::shared_ptr<ChannelQueue> queue;
  std::weak_ptr<ShellCore> core;
  uint64_t id = 0;
  // The read waiting for a push, with the buffer it fills.
  GTask* pending = nullptr;
  void* buffer = nullptr;
  gsize count = 0;
  GSource* cancel_watch = nullptr;

  void finish_pending(std::optional<gssize> n, GError* error) {
    GTask* task = pending;
    pending = nullptr;
    if (cancel_watch) {
      g_source_destroy(cancel_watch);
      g_source_unref(cancel_watch);
      cancel_watch = nullptr;
    }
    if (n)
      g_task_return_int(task, *n);
    else
      g_task_return_error(task, error);
    g_object_unref(task);
  }

  // Fills the waiting read when the queue has bytes (or has been closed). [main]
  void try_pending() {
    if (!pending) return;
    const size_t n = queue->read(static_cast<uint8_t*>(buffer), count);
    if (n > 0 || queue->closed()) finish_pending(static_cast<gssize>(n), nullptr);
  }

  void close() {
    queue->close();
    if (auto c = core.lock()) {
      MutexLock lock(c->mu);
      c->channels.erase(id);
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

static gssize hv_channel_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  // Synchronous reads never wait: they take what is queued, and 0 once closed.
  auto* st = reinterpret_cast<HvChannelStream*>(stream)->state;
  return static_cast<gssize>(st->queue->read(static_cast<uint8_t*>(buffer), count));
}

static gboolean hv_channel_cancelled(GCancellable*, gpointer data) {
  auto* st = static_cast<hv::platform::gtk::StreamState*>(data);
  if (st->pending) {
    st->finish_pending(std::nullopt, g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the page has gone"));
    st->close();
  }
  return G_SOURCE_REMOVE;
}

static void hv_channel_stream_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                                         GAsyncReadyCallback callback, gpointer data) {
  auto* st = reinterpret_cast<HvChannelStream*>(stream)->state;
  GTask* task = g_task_new(stream, cancellable, callback, data);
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
    g_source_set_callback(st->cancel_watch, reinterpret_cast<GSourceFunc>(hv_channel_cancelled), st, nullptr);
    g_source_attach(st->cancel_watch, g_main_context_get_thread_default());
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

GInputStream* channel_stream_new(std::shared_ptr<ChannelQueue> queue, std::weak_ptr<ShellCore> core, uint64_t id) {
  auto* stream = static_cast<HvChannelStream*>(g_object_new(hv_channel_stream_get_type(), nullptr));
  stream->state = new StreamState{std::move(queue), core, id};
  // A push wakes the waiting read on the main thread.
  std::weak_ptr<ShellCore> weak_core = core;
  GWeakRef* weak = g_new0(GWeakRef, 1);
  g_weak_ref_init(weak, stream);
  std::shared_ptr<GWeakRef> ref(weak, [](GWeakRef* r) {
    g_weak_ref_clear(r);
    g_free(r);
  });
  stream->state->queue->set_on_ready([weak_core, ref] {
    auto c = weak_core.lock();
    if (!c) return;
    c->post([ref] {
      auto* s = static_cast<HvChannelStream*>(g_weak_ref_get(ref.get()));
      if (!s) return;
      s->state->try_pending();
      g_object_unref(s);
    });
  });
  return G_INPUT_STREAM(stream);
}

}  // namespace hv::platform::gtk
