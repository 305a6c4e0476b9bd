set(relay_queue_bench_DEPS hv_relay)
