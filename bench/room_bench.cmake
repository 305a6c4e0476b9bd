set(room_bench_DEPS hv_e2e hv_testing_e2e)
