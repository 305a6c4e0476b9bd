set(sound_send_bench_DEPS hv_audio)
