# Helpers that give every target of the project the same flags.
#   hv_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   hv_executable(name SOURCES ... [DEPS ...])
#   hv_test(name SOURCES ... [DEPS ...])        one GoogleTest binary, run by CTest
#   hv_fuzzer(name SOURCES ... [DEPS ...] [CORPUS dir])  libFuzzer target (HV_FUZZ builds only)
#   hv_benchmark(name SOURCES ... [DEPS ...])   Google Benchmark binary in bench/

set(HV_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
# GCC 12 at -O3 reports inlined vector and string growth as overflows, reads
# past bounds or overlapping copies (known false positives); keep them
# warnings there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND HV_WARNINGS -Wno-error=stringop-overflow -Wno-error=array-bounds -Wno-error=restrict)
endif()

if(HV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(HV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
                        BOOST_ASIO_NO_DEPRECATED)

function(hv_apply_flags target)
  target_compile_options(${target} PRIVATE ${HV_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

function(hv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  hv_apply_flags(${name})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

function(hv_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  hv_apply_flags(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()

function(hv_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(HV_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  hv_apply_flags(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} hv_testing GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE HV_VECTORS_DIR="${HV_VECTORS_DIR}"
                             HV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

if(NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
set_property(GLOBAL PROPERTY HV_FUZZERS "")

function(hv_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT HV_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  hv_apply_flags(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  add_dependencies(fuzzers ${name})
  if(A_CORPUS)
    set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS}")
  else()
    set(corpus "")
  endif()
  set_property(GLOBAL APPEND PROPERTY HV_FUZZERS "${name}|$<TARGET_FILE:${name}>|${corpus}")
endfunction()

function(hv_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(HV_FUZZ OR NOT HV_BENCH)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  hv_apply_flags(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE HV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Every benchmark lands in build/.../bench, wherever its source lives.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
