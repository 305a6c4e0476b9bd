// The page's buffers for large channel messages taken out of the shared
// ring, in the web process.
//
// Allocating a buffer of several megabytes in JavaScriptCore costs more than
// copying the message into it (the allocator zeroes it, or hands out fresh
// pages that fault on the first write) and can set off a collection, so the
// buffer for the next message of the same length is made ahead, as soon as
// the page's turn for a message ends, and a thread of its own makes the
// buffer's pages ready for the copy. Each such buffer is handed out once, as
// its message's own.
//
// [main] (the web process's main thread, which runs the page's scripts), but
// for the thread that readies the buffers.
#pragma once

#include <jsc/jsc.h>

#include <chrono>
#include <cstdint>

#include "platform/webview/gtk/src/ring_take.h"

namespace hv::platform::gtk::extension {

// Copies message `seq` of `len` bytes out of `slot` of the ring at `map` into
// a new buffer of `ctx`, following the shell's copy in for at most `stall`
// without progress. The ArrayBuffer (transfer full) when `took` is kTaken,
// else null.
JSCValue* take_into_buffer(JSCContext* ctx, void* map, uint32_t slot, uint64_t seq, uint32_t len,
                           std::chrono::steady_clock::duration stall, ring::Take& took);

// Lets the buffer made ahead go: its document has gone.
void drop_spare();

}  // namespace hv::platform::gtk::extension
