// The translator's handlers, one file per flow; called by translator_handle.
#pragma once

#include "desktop/translate/src/translator.h"

namespace hv::translate {

// Signs `msg` for `recipient` (0: everyone) and hands it to the room; nothing
// without an identity or when it does not fit an envelope.
void send_msg(Translator& t, uint32_t recipient, const Msg& msg);
// What this member's Want says: its reading language, or nothing when off.
std::vector<std::string> own_wants(const Translator& t);
// Whether this member's final captions go to the translation server.
bool server_active(const Translator& t);
void clear_requests(Translator& t);

void on_mic_frame(Translator& t, const MicFrame& frame);
void on_vad(Translator& t, const EngineVad& vad);
void on_asr(Translator& t, const EngineAsr& asr);
void on_partial(Translator& t, const EnginePartial& partial);
void on_final(Translator& t, const EngineFinal& final_text);
// True when the error was the streaming recogniser's and is handled.
bool streaming_fallback(Translator& t, const EngineError& error);
// The own-speech state of a fresh engine link.
void own_speech_reset(Translator& t);

void on_app_data(Translator& t, AppData msg);
void on_joined(Translator& t, const Joined& joined);
void on_roster(Translator& t, const Roster& roster);
// Sends the announcement the 300 ms limit held back, once it allows.
void announce_owed(Translator& t);
void on_server_result(Translator& t, ServerResult result);
void on_mt(Translator& t, const EngineMt& mt);

void on_speech_ready(Translator& t, SpeechReady ready);

}  // namespace hv::translate
