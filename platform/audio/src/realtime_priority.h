// Asks the scheduler to run the calling audio thread ahead of ordinary work,
// as sound servers run their device threads: real-time round-robin where the
// process may, else a raised nice value, else as it was. The first outcome of
// each kind is logged once per process; the audio goes on either way. [any]
#pragma once

namespace hv::platform {

enum class ThreadPriority { kRealTime, kRaisedNice, kNormal };

ThreadPriority raise_audio_thread_priority();

}  // namespace hv::platform
