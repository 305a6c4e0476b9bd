/*
 * Turns JSON arguments into typed records. Each reader hands json_read_record a table of field
 * names and a callback that stores one value, chosen by the field's position in that table. Table
 * and switch must therefore change together. A fault ends the reading and is returned in place of
 * the record, so a half-filled one does not get out.
 */
#include "desktop/bridge/core/record_readers.h"

namespace hv::bridge {
namespace {

using Absent = JsonField::Absent;

// Positions count from 0 and are the case numbers in ui_input_read: "dx" is entry 5 and "s" entry
// 8, which falls to the default case. Moving a name here without its case would store values in
// the wrong member.
constexpr JsonField kUiInputFields[] = {{"k", Absent::kRequired}, {"x"}, {"y"}, {"b"}, {"d"},
                                        {"dx"}, {"dy"}, {"code"}, {"s"}};
constexpr JsonField kTrPatchFields[] = {
    {"mode", Absent::kOptional},    {"to_lang", Absent::kOptional},    {"quality", Absent::kOptional},
    {"share_speech", Absent::kOptional}, {"my_lang", Absent::kOptional}, {"voice_gain", Absent::kOptional},
    {"asr", Absent::kOptional},
    // null is a value here: it clears the choice.
    {"session_server", Absent::kDefault}};
// sound_spec_read depends on this order: "exclude" is 5, "level1" 6 and "level2" the default case.
constexpr JsonField kSoundSpecFields[] = {{"mode", Absent::kRequired}, {"app"}, {"app_name"}, {"app2"},
                                          {"app2_name"}, {"exclude"}, {"level1"}, {"level2"}};

}  // namespace

Result<shell::UiInput, JsonFault> ui_input_read(const JsonValue& value) {
  shell::UiInput in;
  Status<JsonFault> s = json_read_record(value, "UiInput", kUiInputFields, 1, [&](size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return json_read_into(v, in.k);
      case 1: return json_read_into(v, in.x);
      case 2: return json_read_into(v, in.y);
      case 3: return json_read_into(v, in.b);
      case 4: return json_read_into(v, in.d);
      case 5: return json_read_into(v, in.dx);
      case 6: return json_read_into(v, in.dy);
      case 7: return json_read_into(v, in.code);
      // The default stands for the last field alone; a field appended to the table needs a case of
      // its own, or its value would be read into `s`.
      default: return json_read_into(v, in.s);
    }
  });
  if (!s) return Unexpected(s.error());
  return in;
}

}  // namespace hv::bridge

// One event as an element of base's list reader.
template <>
struct hv::JsonAs<hv::shell::UiInput> {
  static Result<shell::UiInput, JsonFault> read(const JsonValue& v) { return bridge::ui_input_read(v); }
};

namespace hv::bridge {

// json_as finds the element reader through the JsonAs specialisation above. That must be declared
// before this use instantiates it, and in a namespace enclosing hv's template, which is why
// hv::bridge is closed and reopened around it.
Result<std::vector<shell::UiInput>, JsonFault> ui_input_list_read(const JsonValue& value) {
  return json_as<std::vector<shell::UiInput>>(value);
}

Result<translate::TrPatch, JsonFault> tr_patch_read(const JsonValue& value) {
  translate::TrPatch p;
  Status<JsonFault> s = json_read_record(
      value, "TrPatch", kTrPatchFields, std::size(kTrPatchFields), [&](size_t i, const JsonValue& v) {
        switch (i) {
          case 0: return json_read_into(v, p.mode);
          case 1: return json_read_into(v, p.to_lang);
          case 2: return json_read_into(v, p.quality);
          case 3: return json_read_into(v, p.share_speech);
          case 4: return json_read_into(v, p.my_lang);
          case 5: return json_read_into(v, p.voice_gain);
          case 6: return json_read_into(v, p.asr);
          default: {
            // Null leaves `choice` empty and the empty choice is still assigned, which sets null
            // apart from an absent key; true or false is assigned as that value.
            std::optional<bool> choice;
            // A value of the wrong type returns here, before the patch's field is touched.
            if (Status<JsonFault> r = json_read_into(v, choice); !r) return r;
            p.session_server = choice;
            return Status<JsonFault>();
          }
        }
      });
  if (!s) return Unexpected(s.error());
  return p;
}

Result<audio::SoundSpec, JsonFault> sound_spec_read(const JsonValue& value) {
  audio::SoundSpec spec;
  // Shares the scheme of ui_input_read: `i` is the position in kSoundSpecFields, so for "app2" it
  // is 3 and the value goes to spec.app2.
  Status<JsonFault> s = json_read_record(value, "SoundSpec", kSoundSpecFields, 1, [&](size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return json_read_into(v, spec.mode);
      case 1: return json_read_into(v, spec.app);
      case 2: return json_read_into(v, spec.app_name);
      case 3: return json_read_into(v, spec.app2);
      case 4: return json_read_into(v, spec.app2_name);
      case 5: return json_read_into(v, spec.exclude);
      case 6: return json_read_into(v, spec.level1);
      default: return json_read_into(v, spec.level2);
    }
  });
  if (!s) return Unexpected(s.error());
  return spec;
}

}  // namespace hv::bridge
