// The share area: what is being shared right now, a monitor or a window, as
// its share-target entry (x, y, w, h in virtual-desktop pixels). One slot,
// held by a shared handle: the shell fills it when sharing starts, refreshes
// a shared window's rectangle and empties it when sharing ends; every
// remote-control injector keeps a handle and reads it afresh per pointer
// event. [any]
#pragma once

#include <functional>
#include <memory>

#include "base/slot.h"
#include "platform/screen/capture_source.h"
#include "platform/screen/input_injector.h"

namespace hv::video {

// Empty (null) while nothing is shared.
using ShareAreaSlot = Slot<std::shared_ptr<const CaptureSource>>;

inline std::shared_ptr<ShareAreaSlot> make_share_area() { return std::make_shared<ShareAreaSlot>(); }

// Makes the injector of one session from the program's share area.
using InputInjectorFactory = std::function<std::shared_ptr<InputInjector>(std::shared_ptr<ShareAreaSlot>)>;

// The factory of injectors that inject nothing.
inline InputInjectorFactory null_input_injectors() {
  return [](std::shared_ptr<ShareAreaSlot>) { return std::make_shared<NullInputInjector>(); };
}

}  // namespace hv::video
