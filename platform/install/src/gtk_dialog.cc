/*
 * Shows message boxes through GTK 3, loaded with dlopen, and falls back to stderr when the library
 * or the display is missing. SystemDialog tries the load once, in its constructor, and keeps the
 * result, so questions and notices take the same path for the object's whole life. Gtk::show does
 * the work for both and blocks until the box is answered or closed.
 */
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/install/dialog.h"

namespace hv::platform {
namespace {

// The few GTK 3 entry points a message box needs, resolved from the library
// at run time. Values of GtkMessageType, GtkButtonsType and GtkResponseType.
constexpr int kGtkMessageInfo = 0, kGtkMessageWarning = 1;
constexpr int kGtkButtonsOk = 1, kGtkButtonsYesNo = 4;
constexpr int kGtkResponseYes = -8;
constexpr int kGtkDialogModal = 1;

struct Gtk {
  int (*init_check)(int*, char***) = nullptr;
  void* (*message_dialog_new)(void*, int, int, int, const char*, ...) = nullptr;
  void (*window_set_title)(void*, const char*) = nullptr;
  int (*dialog_run)(void*) = nullptr;
  void (*widget_destroy)(void*) = nullptr;
  int (*events_pending)() = nullptr;
  int (*main_iteration)() = nullptr;

  // Loads GTK and opens the display; false when either is missing.
  bool load() {
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
    // GTK's symbols out of the global scope. Nothing closes the handle, so the pointers below stay
    // valid.
    void* lib = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    init_check = reinterpret_cast<decltype(init_check)>(dlsym(lib, "gtk_init_check"));
    message_dialog_new = reinterpret_cast<decltype(message_dialog_new)>(dlsym(lib, "gtk_message_dialog_new"));
    window_set_title = reinterpret_cast<decltype(window_set_title)>(dlsym(lib, "gtk_window_set_title"));
    dialog_run = reinterpret_cast<decltype(dialog_run)>(dlsym(lib, "gtk_dialog_run"));
    widget_destroy = reinterpret_cast<decltype(widget_destroy)>(dlsym(lib, "gtk_widget_destroy"));
    events_pending = reinterpret_cast<decltype(events_pending)>(dlsym(lib, "gtk_events_pending"));
    main_iteration = reinterpret_cast<decltype(main_iteration)>(dlsym(lib, "gtk_main_iteration"));
    // All or nothing: show calls these pointers without checking them.
    if (!init_check || !message_dialog_new || !window_set_title || !dialog_run || !widget_destroy ||
        !events_pending || !main_iteration)
      return false;
    // gtk_init_check returns zero when the display can't be opened, where gtk_init would end the
    // program.
    return init_check(nullptr, nullptr) != 0;
  }

  int show(std::string_view caption, std::string_view text, DialogIcon icon, int buttons) {
    // A string_view need not end in a NUL, and GTK takes C strings, so both are copied first.
    const std::string body(text), title(caption);
    // The message parameter is a printf format. Passing the text through "%s" keeps a percent sign
    // in it, as in "100% done", from being read as a conversion.
    void* dialog = message_dialog_new(nullptr, kGtkDialogModal,
                                      icon == DialogIcon::kWarning ? kGtkMessageWarning : kGtkMessageInfo, buttons,
                                      "%s", body.c_str());
    window_set_title(dialog, title.c_str());
    const int response = dialog_run(dialog);
    // No main loop runs once dialog_run has returned, so the loop below handles the events still
    // queued; without it the closed box could stay on the screen.
    widget_destroy(dialog);
    while (events_pending()) main_iteration();
    return response;
  }
};

class SystemDialog final : public DialogPort {
 public:
  SystemDialog() : have_gtk_(gtk_.load()) {}

  bool ask_yes_no(std::string_view caption, std::string_view text, DialogIcon icon) override {
    // Closing the window gives another response than the Yes button, so it counts as No.
    if (have_gtk_) return gtk_.show(caption, text, icon, kGtkButtonsYesNo) == kGtkResponseYes;
    print(caption, text);
    std::fputs("(no display: answering No)\n", stderr);
    return false;
  }

  void tell(std::string_view caption, std::string_view text, DialogIcon icon) override {
    if (have_gtk_) {
      gtk_.show(caption, text, icon, kGtkButtonsOk);
      return;
    }
    print(caption, text);
  }

 private:
  static void print(std::string_view caption, std::string_view text) {
    std::fprintf(stderr, "%.*s: %.*s\n", int(caption.size()), caption.data(), int(text.size()), text.data());
  }

  // Must stay declared before have_gtk_: members are initialised in this order, and the
  // initialiser of have_gtk_ calls gtk_.load().
  Gtk gtk_;
  bool have_gtk_;
};

}  // namespace

std::unique_ptr<DialogPort> system_dialog() { return std::make_unique<SystemDialog>(); }

}  // namespace hv::platform
