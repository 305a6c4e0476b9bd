# Speech recognition parts that need no model runtime: the log-mel front end,
# the token list and the streaming transcript.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
hv_library(hv_vt_asr
  SOURCES src/log_mel.cc src/token_list.cc src/stream_transcript.cc
  DEPS hv_base
  PRIVATE_DEPS PkgConfig::FFTW3)

find_program(HV_ASR_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
hv_test(hv_vt_asr_tests
  SOURCES tests/log_mel_test.cc tests/token_list_test.cc tests/stream_transcript_test.cc
  DEPS hv_vt_asr)
target_compile_definitions(hv_vt_asr_tests PRIVATE
  HV_PYTHON3="${HV_ASR_PYTHON3}"
  HV_LOG_MEL_REFERENCE="${PROJECT_SOURCE_DIR}/testing/voice_translate/log_mel_reference.py")

hv_fuzzer(hv_vt_tokens_fuzzer SOURCES fuzz/tokens_fuzzer.cc DEPS hv_vt_asr CORPUS fuzz/corpus/vt_tokens_fuzzer)
