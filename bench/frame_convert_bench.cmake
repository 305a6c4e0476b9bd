find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
set(frame_convert_bench_DEPS hv_video ${LIBYUV_LIBRARY})
