set(screen_share_bench_DEPS hv_bridge hv_ui hv_shell hv_session hv_video hv_platform_x11 hv_testing hv_testing_desktop
    hv_testing_relay hv_testing_quic_relay)
