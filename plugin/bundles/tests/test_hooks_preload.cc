// A library a host process could preload: it defines the names the bundles'
// layers once took their test operations from, and says on stderr when it is
// loaded and each time a bundle calls one of them, so that a test sees both
// that the preload took effect and that no shipped bundle reached it.
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

__attribute__((constructor)) void say_loaded() { std::fputs("test-hooks-preload: loaded\n", stderr); }

}  // namespace

extern "C" __attribute__((visibility("default"))) bool hv_plugin_test_instance_info(void* /*info*/) {
  std::fputs("test-hooks-preload: hv_plugin_test_instance_info called\n", stderr);
  return false;
}

extern "C" __attribute__((visibility("default"))) int32_t hv_plugin_test_call(void* /*session*/, const char* request,
                                                                             char* reply, uint32_t cap) {
  std::fprintf(stderr, "test-hooks-preload: hv_plugin_test_call called: %s\n", request ? request : "");
  static const char kReply[] = "hooked";
  if (reply && cap >= sizeof(kReply)) std::memcpy(reply, kReply, sizeof(kReply));
  return static_cast<int32_t>(sizeof(kReply) - 1);
}
