set(vt_bench_DEPS hv_vt hv_base)
