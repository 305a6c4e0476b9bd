set(join_bench_DEPS hv_commands hv_bridge hv_shell hv_session hv_audio hv_platform_webview hv_platform_audio
    hv_platform_credentials_memory)
