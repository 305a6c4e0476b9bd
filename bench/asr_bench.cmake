set(asr_bench_DEPS hv_vt hv_vt_asr)
