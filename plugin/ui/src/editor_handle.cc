/*
 * Passes a redraw request to the root view's refresh; without a root, nothing happens.
 */
#include "plugin/ui/editor_handle.h"

#include "plugin/ui/root_view.h"

namespace hv::plugin::hui {

void EditorHandle::redraw() {
  if (root) root->refresh();
}

}  // namespace hv::plugin::hui
