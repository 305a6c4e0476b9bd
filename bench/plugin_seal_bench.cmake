set(plugin_seal_bench_DEPS hv_plugin_sframe ${HV_MBEDCRYPTO_LIB})
