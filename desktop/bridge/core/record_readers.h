// Readers of the records the interface sends as command arguments, by the
// record rules of base/json_fields.h: one remote-control input event
// (`UiInput`, the list "events" of send_input), the picture statistics of a
// watching member (`ViewStats`), a change of the translation settings
// (`TrPatch`) and the sound-share choice (`SoundSpec`). Each gives the
// record or the fault text that the frame wraps into its decoding text.
// (`ViewStats`, whose type the session engine holds, is read by
// view_stats_read.h.)
// Pure functions, [any] thread.
#pragma once

#include <vector>

#include "base/json_fields.h"
#include "base/json_reader.h"
#include "base/result.h"
#include "desktop/audio/sound_spec.h"
#include "desktop/shell/records/conversions.h"
#include "desktop/translate/rules/tr_settings.h"

namespace hv::bridge {

// "k" required; "x", "y" (u16), "b" (u8), "d", "dx", "dy" (i32), "code", "s".
Result<shell::UiInput, JsonFault> ui_input_read(const JsonValue& value);
// A list of events, read element by element in order; the first faulty
// element fails the whole list.
Result<std::vector<shell::UiInput>, JsonFault> ui_input_list_read(const JsonValue& value);
// Every field optional; "session_server" tells null from absent. The array
// form holds all eight positions.
Result<translate::TrPatch, JsonFault> tr_patch_read(const JsonValue& value);
// "mode" required; texts empty, "exclude" [] and the levels 1.0 when absent.
Result<audio::SoundSpec, JsonFault> sound_spec_read(const JsonValue& value);

}  // namespace hv::bridge
