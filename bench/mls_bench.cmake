set(mls_bench_DEPS hv_mls)
