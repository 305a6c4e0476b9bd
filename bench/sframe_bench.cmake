set(sframe_bench_DEPS hv_e2e hv_plugin_sframe OpenSSL::Crypto)
