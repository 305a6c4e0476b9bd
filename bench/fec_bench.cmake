set(fec_bench_DEPS hv_fec)
