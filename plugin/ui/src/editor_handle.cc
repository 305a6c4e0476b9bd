#include "plugin/ui/editor_handle.h"

namespace hui {

void EditorHandle::redraw() {
  if (root) root->markDirty();
}

}  // namespace hui
