// Our plug-in's private extension for its test flavours: one text request
// in, one text reply out, so a test host can drive what the editor would
// (pairing, sign-in, the session list, joins and leaves) without an editor.
// Shipped bundles answer neither id. [main] thread, like the editor.
#pragma once

#include <cstdint>

#include "platform/plugin_abi/clap_abi.h"
#include "platform/plugin_abi/vst3_abi.h"

// Each call writes at most `cap` bytes of the reply, NUL included, and
// returns the reply's whole length; -1 for a request the plug-in does not read.

// CLAP: plugin->get_extension(plugin, HV_TEST_OPS_EXT).
inline constexpr char HV_TEST_OPS_EXT[] = "app.halvern.session.test-ops";
struct hv_clap_test_ops {
  int32_t (*call)(const clap_plugin* plugin, const char* request, char* reply, uint32_t cap);
};

namespace vst3 {

// VST3: the component's queryInterface with IHvTestOps::iid.
class IHvTestOps : public FUnknown {
 public:
  virtual int32 call(const char* request, char* reply, uint32 cap) = 0;
  static constexpr Uid iid = Uid::from_words(0x48765473, 0x54657374, 0x4F707300, 0x00000001);
};

}  // namespace vst3
