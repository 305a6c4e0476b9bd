pkg_check_modules(BENCH_UI REQUIRED IMPORTED_TARGET cairo harfbuzz)
set(plugin_ui_bench_DEPS hv_plugin_ui hv_testing_plugin_ui PkgConfig::BENCH_UI)
