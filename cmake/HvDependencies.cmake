# Packages found once for the whole tree. Each comes from Debian 12 (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
# The plug-in's mbedTLS from its static archives (Debian's are position
# independent), so that the bundles carry it: a plain desktop has no
# libmbedtls14 or libmbedx509-1.
find_library(HV_MBEDTLS_STATIC libmbedtls.a REQUIRED)
find_library(HV_MBEDX509_STATIC libmbedx509.a REQUIRED)
find_library(HV_MBEDCRYPTO_STATIC libmbedcrypto.a REQUIRED)
set(HV_MBEDTLS_LIB ${HV_MBEDTLS_STATIC})
set(HV_MBEDX509_LIB ${HV_MBEDX509_STATIC})
set(HV_MBEDCRYPTO_LIB ${HV_MBEDCRYPTO_STATIC})
find_package(Boost 1.81 EXACT REQUIRED)
