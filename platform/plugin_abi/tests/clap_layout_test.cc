// Offsets and values from the CLAP ABI's published layout on x86-64. A
// struct we declared in the wrong order, or with a wrong type, still compiles
// and runs against our own host; only a host built from the real ABI would
// notice. These tables are that host.
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/plugin_abi/clap_abi.h"

namespace {

// Checks the core CLAP structs, the events and the extension tables against hand-written offsets,
// sizes and constant values. Rows of Field, built by the F macro, pair the offset the compiler
// computed with the one wanted, and expect_fields walks them and names a failing member. Offsets
// don't show what follows the last listed member, so sizeof checks come after the tables, and
// plain constants are compared by value.
struct Field {
  const char* name;
  size_t offset;
  size_t want;
};

// Takes a pointer and a count because the tables differ in length. It keeps going after a
// mismatch, so one run lists the misplaced members together.
void expect_fields(const Field* fields, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(fields[i].name);
    EXPECT_EQ(fields[i].offset, fields[i].want);
  }
}

// F(clap_host, name, 24) becomes {"clap_host" "." "name", offsetof(clap_host, name), 24}, and the
// adjacent literals join into clap_host.name. Label and offset come from the same tokens, so they
// can't drift apart.
#define F(type, member, want) {#type "." #member, offsetof(type, member), want}

TEST(ClapLayoutTest, CoreStructsMatchTheAbi) {
  const Field fields[] = {
      F(clap_plugin_entry, init, 16), F(clap_plugin_entry, deinit, 24), F(clap_plugin_entry, get_factory, 32),
      F(clap_plugin_descriptor, id, 16), F(clap_plugin_descriptor, name, 24),
      F(clap_plugin_descriptor, vendor, 32), F(clap_plugin_descriptor, url, 40),
      F(clap_plugin_descriptor, manual_url, 48), F(clap_plugin_descriptor, support_url, 56),
      F(clap_plugin_descriptor, version, 64), F(clap_plugin_descriptor, description, 72),
      F(clap_plugin_descriptor, features, 80),
      F(clap_plugin, plugin_data, 8), F(clap_plugin, init, 16), F(clap_plugin, destroy, 24),
      F(clap_plugin, activate, 32), F(clap_plugin, deactivate, 40), F(clap_plugin, start_processing, 48),
      F(clap_plugin, stop_processing, 56), F(clap_plugin, reset, 64), F(clap_plugin, process, 72),
      F(clap_plugin, get_extension, 80), F(clap_plugin, on_main_thread, 88),
      F(clap_host, host_data, 16), F(clap_host, name, 24), F(clap_host, vendor, 32), F(clap_host, url, 40),
      F(clap_host, version, 48), F(clap_host, get_extension, 56), F(clap_host, request_restart, 64),
      F(clap_host, request_process, 72), F(clap_host, request_callback, 80),
      F(clap_process, frames_count, 8), F(clap_process, transport, 16), F(clap_process, audio_inputs, 24),
      F(clap_process, audio_outputs, 32), F(clap_process, audio_inputs_count, 40),
      F(clap_process, audio_outputs_count, 44), F(clap_process, in_events, 48),
      F(clap_process, out_events, 56),
      F(clap_audio_buffer, data64, 8), F(clap_audio_buffer, channel_count, 16),
      F(clap_audio_buffer, latency, 20), F(clap_audio_buffer, constant_mask, 24),
  };
  expect_fields(fields, std::size(fields));
  // Three 32-bit numbers make 12 bytes. In clap_plugin_entry, clap_plugin_descriptor and clap_host
  // a pointer comes next and needs 8-byte alignment, so 4 bytes of padding put it at 16.
  EXPECT_EQ(sizeof(clap_version), 12u);
  EXPECT_EQ(sizeof(clap_plugin_entry), 40u);
  EXPECT_EQ(sizeof(clap_plugin_descriptor), 88u);
  EXPECT_EQ(sizeof(clap_plugin), 96u);
  EXPECT_EQ(sizeof(clap_host), 88u);
  EXPECT_EQ(sizeof(clap_process), 64u);
  EXPECT_EQ(sizeof(clap_audio_buffer), 32u);
}

TEST(ClapLayoutTest, EventsMatchTheAbi) {
  const Field fields[] = {
      F(clap_event_header, time, 4), F(clap_event_header, space_id, 8), F(clap_event_header, type, 10),
      F(clap_event_header, flags, 12),
      F(clap_event_param_value, param_id, 16), F(clap_event_param_value, cookie, 24),
      F(clap_event_param_value, note_id, 32), F(clap_event_param_value, port_index, 36),
      F(clap_event_param_value, channel, 38), F(clap_event_param_value, key, 40),
      F(clap_event_param_value, value, 48),
      F(clap_event_param_gesture, param_id, 16),
      F(clap_event_transport, flags, 16), F(clap_event_transport, song_pos_beats, 24),
      F(clap_event_transport, song_pos_seconds, 32), F(clap_event_transport, tempo, 40),
      F(clap_event_transport, tempo_inc, 48), F(clap_event_transport, loop_start_beats, 56),
      F(clap_event_transport, loop_end_beats, 64), F(clap_event_transport, loop_start_seconds, 72),
      F(clap_event_transport, loop_end_seconds, 80), F(clap_event_transport, bar_start, 88),
      F(clap_event_transport, bar_number, 96), F(clap_event_transport, tsig_num, 100),
      F(clap_event_transport, tsig_denom, 102),
  };
  expect_fields(fields, std::size(fields));
  EXPECT_EQ(sizeof(clap_event_header), 16u);
  // param_id ends at 20 and key at 42, so padding brings the pointer cookie to 24 and the double
  // value to 48, and 48 + 8 makes 56.
  EXPECT_EQ(sizeof(clap_event_param_value), 56u);
  // The 16-byte header and a 32-bit param_id make 20. No member needs 8-byte alignment, so there
  // is no tail padding; a pointer or 64-bit member would change that.
  EXPECT_EQ(sizeof(clap_event_param_gesture), 20u);
  EXPECT_EQ(sizeof(clap_event_transport), 104u);

  // These cross between separately built binaries as bare numbers, so a renumbered constant would
  // compile and be misread. The transport flags are single bits to combine: tempo, beats and
  // playing together are 1 + 2 + 16 = 19.
  const struct { const char* name; uint32_t value, want; } values[] = {
      {"param value", CLAP_EVENT_PARAM_VALUE, 5},
      {"gesture begin", CLAP_EVENT_PARAM_GESTURE_BEGIN, 7},
      {"gesture end", CLAP_EVENT_PARAM_GESTURE_END, 8},
      {"transport", CLAP_EVENT_TRANSPORT, 9},
      {"has tempo", CLAP_TRANSPORT_HAS_TEMPO, 1},
      {"has beats", CLAP_TRANSPORT_HAS_BEATS_TIMELINE, 2},
      {"has time signature", CLAP_TRANSPORT_HAS_TIME_SIGNATURE, 8},
      {"playing", CLAP_TRANSPORT_IS_PLAYING, 16},
      {"loop", CLAP_TRANSPORT_IS_LOOP_ACTIVE, 64},
      {"continue", static_cast<uint32_t>(CLAP_PROCESS_CONTINUE), 1},
      {"offline render", static_cast<uint32_t>(CLAP_RENDER_OFFLINE), 1},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(v.value, v.want);
  }
}

TEST(ClapLayoutTest, ExtensionsMatchTheAbi) {
  const Field fields[] = {
      F(clap_audio_port_info, name, 4), F(clap_audio_port_info, flags, 260),
      F(clap_audio_port_info, channel_count, 264), F(clap_audio_port_info, port_type, 272),
      F(clap_audio_port_info, in_place_pair, 280),
      F(clap_param_info, flags, 4), F(clap_param_info, cookie, 8), F(clap_param_info, name, 16),
      F(clap_param_info, module, 272), F(clap_param_info, min_value, 1296),
      F(clap_param_info, max_value, 1304), F(clap_param_info, default_value, 1312),
      F(clap_plugin_params, get_info, 8), F(clap_plugin_params, get_value, 16),
      F(clap_plugin_params, value_to_text, 24), F(clap_plugin_params, text_to_value, 32),
      F(clap_plugin_params, flush, 40),
      F(clap_plugin_state, load, 8), F(clap_istream, read, 8), F(clap_ostream, write, 8),
      F(clap_plugin_render, set, 8), F(clap_host_timer_support, unregister_timer, 8),
  };
  expect_fields(fields, std::size(fields));
  // in_place_pair is a 32-bit id ending at 284; the pointer port_type gives the struct 8-byte
  // alignment, which rounds the size up to 288.
  EXPECT_EQ(sizeof(clap_audio_port_info), 288u);
  // Two text arrays sit inside the struct: name fills 16 to 272, 256 bytes, and module 272 to
  // 1296, 1024 bytes. A changed array length would move the three doubles behind them, the last of
  // which ends at 1320.
  EXPECT_EQ(sizeof(clap_param_info), 1320u);
  EXPECT_EQ(CLAP_PARAM_IS_STEPPED, 1u);
  EXPECT_EQ(CLAP_PARAM_IS_AUTOMATABLE, 32u);
  EXPECT_EQ(CLAP_PARAM_IS_ENUM, 65536u);
  // 2^31 is one more than int32_t can hold, so the expected value is spelled as int64_t. Beat
  // positions are fixed-point: 1.5 beats is stored as 3221225472.
  EXPECT_EQ(CLAP_BEATTIME_FACTOR, int64_t{2147483648});
  EXPECT_STREQ(CLAP_PLUGIN_FACTORY_ID, "clap.plugin-factory");
  EXPECT_STREQ(CLAP_EXT_TIMER_SUPPORT, "clap.timer-support");
  EXPECT_STREQ(CLAP_EXT_AUDIO_PORTS, "clap.audio-ports");
}

}  // namespace
