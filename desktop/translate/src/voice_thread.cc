/*
 * Runs one voice job: splits the line into phrases, synthesises them in order and posts each as
 * soon as it is ready, so the first can play before the last exists. The job's closing post, also
 * after a failure, has false in its last field.
 */
#include "desktop/translate/rules/speech_phrases.h"
#include "desktop/translate/src/translator.h"
#include "platform/speech/speech_synth.h"

namespace hv::translate {

void tr_voice_thread(VoiceJob job) {
  const std::vector<std::string> phrases = speech_phrases(job.text);
  if (phrases.empty()) {
    (void)job.sender->post(SpeechReady{job.text, std::vector<float>{}, job.peer, false});
    return;
  }
  for (size_t i = 0; i < phrases.size(); ++i) {
    auto samples = job.speech->tts_speak(phrases[i], job.lang, job.rate);
    if (!samples) {
      (void)job.sender->post(SpeechReady{job.text, std::nullopt, job.peer, false});
      return;
    }
    // A translator that has ended drops the post; the line goes on regardless.
    (void)job.sender->post(SpeechReady{phrases[i], std::move(*samples), job.peer, i + 1 < phrases.size()});
  }
}

}  // namespace hv::translate
