set(plugin_relay_bench_DEPS hv_plugin_service hv_testing_plugin_net hv_testing_relay ${HV_MBEDTLS_LIB} ${HV_MBEDX509_LIB} ${HV_MBEDCRYPTO_LIB})
