find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
set(clip_compose_bench_DEPS hv_recording ${LIBYUV_LIBRARY} PkgConfig::OPENH264)
