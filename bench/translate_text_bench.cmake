find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(BENCH_SODIUM REQUIRED IMPORTED_TARGET libsodium)
set(translate_text_bench_DEPS hv_translate PkgConfig::BENCH_PCRE2 PkgConfig::BENCH_SODIUM)
