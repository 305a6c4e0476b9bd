// Our declarations of the CLAP plug-in ABI (version 1.2), written from its
// published description: plain C structs of function pointers, the entry
// symbol "clap_entry", the factory and the extensions the plug-in and our
// test host speak (audio ports, parameters, state, latency, render, timer
// support). Header only; every struct is laid out exactly as the ABI fixes
// it on x86-64 (see tests/clap_layout_test.cc).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using clap_id = uint32_t;
// Stands for "no id", so no port, parameter or timer may use it as its own.
inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;
// Both sizes include the NUL, so a name holds at most 255 bytes of text. They are part of the
// layout: changing one moves every field behind such an array.
inline constexpr uint32_t CLAP_NAME_SIZE = 256;
inline constexpr uint32_t CLAP_PATH_SIZE = 1024;

struct clap_version {
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
};
inline constexpr clap_version CLAP_VERSION = {1, 2, 10};

// Declared ahead because the factory's functions take or return pointers to both before their
// definitions.
struct clap_host;
struct clap_plugin;

// Holds pointers, not copies, so the strings must live as long as a host may read the descriptor.
// The 12 bytes of version are followed by 4 of padding, which puts `id` at offset 16.
struct clap_plugin_descriptor {
  clap_version clap_version;
  const char* id;
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* version;
  const char* description;
  const char* const* features;  // ends with a null pointer
};

// A host calls init first, then get_factory, and deinit last, once its plug-ins are destroyed.
struct clap_plugin_entry {
  clap_version clap_version;
  bool (*init)(const char* plugin_path);
  void (*deinit)();
  // Untyped: the caller casts the result to the struct that belongs to the id it asked for, and
  // gets null for an unknown id.
  const void* (*get_factory)(const char* factory_id);
};

inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

struct clap_plugin_factory {
  // Indexes for get_plugin_descriptor run from 0 to this count less one; create_plugin goes by the
  // descriptor's `id` string instead.
  uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
  const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory, uint32_t index);
  const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                      const char* plugin_id);
};

// Events. Times are frame offsets into the block.
struct clap_event_header {
  // Size of the whole event, header included (56 for clap_event_param_value), so a list can be
  // copied or stepped through without knowing every type.
  uint32_t size;
  uint32_t time;
  // `type` means something only within its space: check both before casting, since a 5 in another
  // space is no CLAP_EVENT_PARAM_VALUE.
  uint16_t space_id;
  uint16_t type;
  uint32_t flags;
};
inline constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;
enum : uint16_t {
  CLAP_EVENT_NOTE_ON = 0,
  CLAP_EVENT_NOTE_OFF = 1,
  CLAP_EVENT_NOTE_CHOKE = 2,
  CLAP_EVENT_NOTE_END = 3,
  CLAP_EVENT_NOTE_EXPRESSION = 4,
  CLAP_EVENT_PARAM_VALUE = 5,
  CLAP_EVENT_PARAM_MOD = 6,
  CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
  CLAP_EVENT_PARAM_GESTURE_END = 8,
  CLAP_EVENT_TRANSPORT = 9,
  CLAP_EVENT_MIDI = 10,
  CLAP_EVENT_MIDI_SYSEX = 11,
  CLAP_EVENT_MIDI2 = 12,
};
enum : uint32_t {
  CLAP_EVENT_IS_LIVE = 1 << 0,
  CLAP_EVENT_DONT_RECORD = 1 << 1,
};

// The header has to stay the first member, as in the other events: lists pass header pointers, and
// the reader casts them to the full struct.
struct clap_event_param_value {
  clap_event_header header;
  clap_id param_id;
  // The parameter's cookie from clap_param_info, which spares the plug-in a lookup. It may be
  // null, so `param_id` alone must be enough.
  void* cookie;
  // This and the next three narrow the change to certain notes; -1 means any, so a change for the
  // whole parameter has -1 in all four.
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  // In the parameter's own range from min_value to max_value, not scaled to 0..1.
  double value;
};

// Begin and end share this struct; only `header.type` tells them apart.
struct clap_event_param_gesture {
  clap_event_header header;
  clap_id param_id;
};

// Fixed-point musical and seconds time: value * 2^31.
using clap_beattime = int64_t;
using clap_sectime = int64_t;
// 4.5 beats are stored as 9663676416. One beat alone is 2147483648, past the int32 range, hence
// the 64-bit types and the int64_t{1} before the shift.
inline constexpr int64_t CLAP_BEATTIME_FACTOR = int64_t{1} << 31;
inline constexpr int64_t CLAP_SECTIME_FACTOR = int64_t{1} << 31;

// The HAS bits say which fields of clap_event_transport hold something; the others must not be
// read. Flags of 0x11 mean a valid tempo and a running transport, but no known position.
enum : uint32_t {
  CLAP_TRANSPORT_HAS_TEMPO = 1 << 0,
  CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1 << 1,
  CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1 << 2,
  CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1 << 3,
  CLAP_TRANSPORT_IS_PLAYING = 1 << 4,
  CLAP_TRANSPORT_IS_RECORDING = 1 << 5,
  CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1 << 6,
  CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1 << 7,
};

struct clap_event_transport {
  clap_event_header header;
  uint32_t flags;
  clap_beattime song_pos_beats;
  clap_sectime song_pos_seconds;
  double tempo;
  double tempo_inc;
  clap_beattime loop_start_beats;
  clap_beattime loop_end_beats;
  clap_sectime loop_start_seconds;
  clap_sectime loop_end_seconds;
  // Counted in beats like song_pos_beats, so their difference is the place in the bar: position
  // 9.5 with a bar starting at 8 is 1.5 beats in.
  clap_beattime bar_start;
  int32_t bar_number;
  uint16_t tsig_num;
  uint16_t tsig_denom;
};

// The events are sorted by `time` and belong to the list; a plug-in must not keep the pointers
// beyond the call.
struct clap_input_events {
  void* ctx;
  uint32_t (*size)(const clap_input_events* list);
  const clap_event_header* (*get)(const clap_input_events* list, uint32_t index);
};

struct clap_output_events {
  void* ctx;
  // False when the event was not taken, for instance because the list is full.
  bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
};

// Audio.
struct clap_audio_buffer {
  // Indexed by channel, then frame. Normally just one of data32 and data64 is set, so check for
  // null before choosing the sample type.
  float** data32;
  double** data64;
  uint32_t channel_count;
  uint32_t latency;
  // Bit n set means channel n holds one value throughout the block: 0b10 marks the second channel.
  // It is only a hint, and the samples must be filled in all the same.
  uint64_t constant_mask;
};

struct clap_process {
  int64_t steady_time;
  // Never more than the max_frames_count given to activate, so buffers sized there are large
  // enough.
  uint32_t frames_count;
  const clap_event_transport* transport;  // null when the host has no transport
  const clap_audio_buffer* audio_inputs;
  clap_audio_buffer* audio_outputs;
  uint32_t audio_inputs_count;
  uint32_t audio_outputs_count;
  const clap_input_events* in_events;
  const clap_output_events* out_events;
};

using clap_process_status = int32_t;
enum : clap_process_status {
  // Error is 0, so a status of 0 is not success, unlike in many C interfaces.
  CLAP_PROCESS_ERROR = 0,
  CLAP_PROCESS_CONTINUE = 1,
  CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
  CLAP_PROCESS_TAIL = 3,
  CLAP_PROCESS_SLEEP = 4,
};

// The order of calls is init, activate, start_processing, process as often as needed,
// stop_processing, deactivate, destroy. Processing runs on the audio thread, while activation and
// destruction belong to the main thread.
struct clap_plugin {
  const clap_plugin_descriptor* desc;
  // The plug-in's own object; each callback gets the clap_plugin pointer and finds its state
  // through this.
  void* plugin_data;
  bool (*init)(const clap_plugin* plugin);
  void (*destroy)(const clap_plugin* plugin);
  bool (*activate)(const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                   uint32_t max_frames_count);
  void (*deactivate)(const clap_plugin* plugin);
  bool (*start_processing)(const clap_plugin* plugin);
  void (*stop_processing)(const clap_plugin* plugin);
  void (*reset)(const clap_plugin* plugin);
  clap_process_status (*process)(const clap_plugin* plugin, const clap_process* process);
  const void* (*get_extension)(const clap_plugin* plugin, const char* id);
  void (*on_main_thread)(const clap_plugin* plugin);
};

// The host hands this to create_plugin and must keep it alive until the plug-in is destroyed.
struct clap_host {
  clap_version clap_version;
  void* host_data;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  const void* (*get_extension)(const clap_host* host, const char* extension_id);
  void (*request_restart)(const clap_host* host);
  void (*request_process)(const clap_host* host);
  // May be called from any thread; the host answers with on_main_thread, which lets the audio
  // thread pass work on without waiting.
  void (*request_callback)(const clap_host* host);
};

// Extension "clap.audio-ports".
inline constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
inline constexpr char CLAP_PORT_MONO[] = "mono";
inline constexpr char CLAP_PORT_STEREO[] = "stereo";
enum : uint32_t {
  CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
  CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
  CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
  CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};
struct clap_audio_port_info {
  clap_id id;
  char name[CLAP_NAME_SIZE];
  uint32_t flags;
  uint32_t channel_count;
  const char* port_type;
  // The port of the other direction that may share this one's buffer, or CLAP_INVALID_ID for none.
  clap_id in_place_pair;
};
struct clap_plugin_audio_ports {
  // Inputs and outputs are counted apart, so index 0 exists once for each direction that has
  // ports.
  uint32_t (*count)(const clap_plugin* plugin, bool is_input);
  bool (*get)(const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);
};

// Extension "clap.params".
inline constexpr char CLAP_EXT_PARAMS[] = "clap.params";
enum : uint32_t {
  CLAP_PARAM_IS_STEPPED = 1 << 0,
  CLAP_PARAM_IS_PERIODIC = 1 << 1,
  CLAP_PARAM_IS_HIDDEN = 1 << 2,
  CLAP_PARAM_IS_READONLY = 1 << 3,
  CLAP_PARAM_IS_BYPASS = 1 << 4,
  CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
  CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1 << 6,
  CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1 << 7,
  CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1 << 8,
  CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1 << 9,
  CLAP_PARAM_IS_MODULATABLE = 1 << 10,
  // Bits 11 to 14 are not declared here, so this shift must stay at 15 and not close the gap.
  CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
  CLAP_PARAM_IS_ENUM = 1 << 16,
};
struct clap_param_info {
  // Events and saved projects refer to this id, not to the index, so it must stay the same when
  // parameters are added or reordered.
  clap_id id;
  uint32_t flags;
  void* cookie;
  char name[CLAP_NAME_SIZE];
  char module[CLAP_PATH_SIZE];
  double min_value;
  double max_value;
  double default_value;
};
struct clap_plugin_params {
  uint32_t (*count)(const clap_plugin* plugin);
  bool (*get_info)(const clap_plugin* plugin, uint32_t param_index, clap_param_info* param_info);
  bool (*get_value)(const clap_plugin* plugin, clap_id param_id, double* out_value);
  bool (*value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* out_buffer,
                        uint32_t out_buffer_capacity);
  bool (*text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* param_value_text,
                        double* out_value);
  // Carries parameter events while no process calls run; the two must never overlap.
  void (*flush)(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};
enum : uint32_t {
  CLAP_PARAM_RESCAN_VALUES = 1 << 0,
  CLAP_PARAM_RESCAN_TEXT = 1 << 1,
  CLAP_PARAM_RESCAN_INFO = 1 << 2,
  CLAP_PARAM_RESCAN_ALL = 1 << 3,
};
struct clap_host_params {
  void (*rescan)(const clap_host* host, uint32_t flags);
  void (*clear)(const clap_host* host, clap_id param_id, uint32_t flags);
  void (*request_flush)(const clap_host* host);
};

// Extension "clap.state".
inline constexpr char CLAP_EXT_STATE[] = "clap.state";
// A read may return fewer bytes than asked for, so a loader repeats it until it has everything or
// gets 0 or -1.
struct clap_istream {
  void* ctx;
  // Bytes read, 0 at the end, -1 on error.
  int64_t (*read)(const clap_istream* stream, void* buffer, uint64_t size);
};
// A write may take only part of the buffer, so a saver goes on from the returned count.
struct clap_ostream {
  void* ctx;
  // Bytes written, -1 on error.
  int64_t (*write)(const clap_ostream* stream, const void* buffer, uint64_t size);
};
struct clap_plugin_state {
  bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
  bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};
struct clap_host_state {
  void (*mark_dirty)(const clap_host* host);
};

// Extension "clap.latency".
inline constexpr char CLAP_EXT_LATENCY[] = "clap.latency";
struct clap_plugin_latency {
  // In frames, not milliseconds: 480 frames are 10 ms at 48 kHz.
  uint32_t (*get)(const clap_plugin* plugin);
};

// Extension "clap.render".
inline constexpr char CLAP_EXT_RENDER[] = "clap.render";
using clap_plugin_render_mode = int32_t;
enum : clap_plugin_render_mode {
  CLAP_RENDER_REALTIME = 0,
  CLAP_RENDER_OFFLINE = 1,
};
struct clap_plugin_render {
  bool (*has_hard_realtime_requirement)(const clap_plugin* plugin);
  bool (*set)(const clap_plugin* plugin, clap_plugin_render_mode mode);
};

// Extension "clap.timer-support".
inline constexpr char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";
struct clap_plugin_timer_support {
  void (*on_timer)(const clap_plugin* plugin, clap_id timer_id);
};
struct clap_host_timer_support {
  // On success the host stores the new id in `timer_id`; on_timer then gets the same id, and
  // unregister_timer needs it.
  bool (*register_timer)(const clap_host* host, uint32_t period_ms, clap_id* timer_id);
  bool (*unregister_timer)(const clap_host* host, clap_id timer_id);
};

}  // extern "C"
