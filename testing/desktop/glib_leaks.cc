// Add to the sources of a test binary that reaches GLib (libsecret): GLib's
// type system and the D-Bus connection allocate once per process and never
// free, which LeakSanitizer would report at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libsecret-1.so\n";
}
