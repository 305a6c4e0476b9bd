set(diag_report_bench_DEPS hv_diag)
