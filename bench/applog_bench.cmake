set(applog_bench_DEPS hv_shell)
