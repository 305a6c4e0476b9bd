set(frame_sink_bench_DEPS hv_ui hv_video)
