#include "desktop/ui/state_callback.h"

#include "desktop/shell/app_main.h"

namespace hv::ui {

session::StateCallback state_callback(const std::shared_ptr<shell::App>& app) {
  return [weak = std::weak_ptr<shell::App>(app)](const session::UiState& state) {
    if (std::shared_ptr<shell::App> app = weak.lock()) shell::emit_state(*app, state);
  };
}

}  // namespace hv::ui
