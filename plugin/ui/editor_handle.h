// The plug-in's open editor as the plug-in class holds it: which plug-in owns
// it and the root view the layout made (none until then). The user interface
// sits below the plug-in class and reaches it only through PluginPort, the
// operations and state its views read. [main] only.
#pragma once

namespace hui {

// What the root view calls in its plug-in; the plug-in class implements it.
class PluginPort {
 public:
  virtual bool isSending() const = 0;
  virtual bool isStandaloneApp() const = 0;

 protected:
  ~PluginPort() = default;
};

// The editor's root view; owned by the graphics context.
class RootView {
 public:
  virtual void markDirty() = 0;

 protected:
  ~RootView() = default;
};

struct EditorHandle {
  PluginPort* owner = nullptr;  // not owned
  RootView* root = nullptr;     // not owned; none until the layout made it

  // Marks the root view for redraw; nothing without one.
  void redraw();
};

}  // namespace hui
