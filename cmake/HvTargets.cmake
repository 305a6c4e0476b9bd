# Helpers that give every target of the project the same flags.
#   hv_library(name [THIRD_PARTY] [HOT] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   hv_executable(name SOURCES ... [DEPS ...])
#   hv_test(name [WAITS] SOURCES ... [DEPS ...])  one GoogleTest binary, run by CTest
#   hv_fuzzer(name SOURCES ... [DEPS ...] [CORPUS dir])  libFuzzer target (HV_FUZZERS builds only)
#   hv_benchmark(name SOURCES ... [DEPS ...])   Google Benchmark binary in bench/

# Every warning is an error, in every build type. GCC 12 at -O2 and up reads
# some inlined string and vector growth as overflows (a memcpy in
# char_traits.h after a `+` chain from a literal, an insert at the end of a
# short vector): such code is written so that the pattern is gone
# (base/str_cat.h, ByteWriter), a documented false positive that no rewrite
# avoids is silenced around its lines only, and scripts/build-types builds
# every type to keep it so.
set(HV_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
# clang checks every GUARDED_BY, REQUIRES and lock order (ACQUIRED_BEFORE and
# ACQUIRED_AFTER, which only the beta set checks) against the locks a
# function holds (base/mutex.h); GCC has no such analysis.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND HV_WARNINGS -Wthread-safety -Wthread-safety-beta -Werror=thread-safety -Werror=thread-safety-beta)
endif()

if(HV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang 14's function-type check cannot emit the split parts of a
    # coroutine ("Cannot represent a difference across sections").
    add_compile_options(-fno-sanitize=function)
  endif()
endif()
# The fuzz targets link the same library objects as the tests. The libraries
# a fuzz target links (and only those) carry libFuzzer's coverage hooks, which
# the sanitizer runtime answers with no-ops in every other binary; see
# hv_add_fuzz_hooks.
set(HV_FUZZ_FLAGS "")
if(HV_FUZZERS)
  if(NOT HV_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HV_FUZZERS needs clang and HV_SANITIZE=ON")
  endif()
  set(HV_FUZZ_FLAGS -fsanitize=fuzzer-no-link)
endif()

# lld links the large sanitizer binaries several times faster than ld.bfd.
find_program(HV_LLD ld.lld)
if(HV_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
                        BOOST_ASIO_NO_DEPRECATED)

function(hv_apply_flags target)
  target_compile_options(${target} PRIVATE ${HV_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# Precompiled headers. The test binaries share one (GoogleTest, GoogleMock,
# nlohmann json, the standard library), the libraries another (json and the
# standard library); each is built once, by a small target of its own whose
# flags match its users' (a PCH is only valid for the same code model and
# sanitizers). CMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns them off, which shows
# a missing include.
# Some packages' flags add -pthread, which a PCH must match: every target gets it.
add_compile_options(-pthread)
# clang stamps each input's modification time into a PCH, so a PCH rebuilt
# from the cache would not match a fresh checkout's headers: leave the stamps
# out, so that ccache can cache the PCH and its users (with the sloppiness
# scripts/test sets).
set(HV_PCH_FLAGS "")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(HV_PCH_FLAGS -Xclang -fno-pch-timestamp)
endif()
# A PCH names the header it was made from by its absolute path in this build
# folder, and a PCH made in another folder fails here ("could not find file
# ... referenced by AST file"). ccache leaves paths inside -D values as they
# are, so this one keeps it from handing over a PCH built at another path
# (CCACHE_BASEDIR would make the two commands equal); clang's users hash the
# PCH itself and follow. GCC takes a PCH only where the same macros are
# defined, so there every unit gets it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_definitions(HV_PCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
else()
  list(APPEND HV_PCH_FLAGS "-DHV_PCH_BUILD_DIR=\"${CMAKE_BINARY_DIR}\"")
endif()
set(HV_PCH_STD <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional> <string>
               <string_view> <vector>)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/hv_pch_main.cc CONTENT "int main() { return 0; }\n")

# Extra flags for the code only tests compile (their own sources, the doubles
# and fixtures in testing/, and their PCHs), after the build type's.
# scripts/configure-asan leaves UndefinedBehaviorSanitizer out there and
# builds it at -O0, like most libraries (HOT, below): test code runs little,
# and optimising it cost about 40 % of its compile time (the relay double's
# unit alone 112 against 37 CPU-s; the sanitizers work the same).
# scripts/configure-release builds it at -O0 too: the libraries, which ship,
# keep -O3, while the test code, three fifths of that tree's compile time, is
# not what users run (and at -O1 and -O2 GCC's uninitialised-use analysis
# misreads the tests' variants of strings). A benchmark's own sources keep the build type's flags, as
# the references they measure beside the libraries are code of their own.
set(HV_TEST_CODE_FLAGS "" CACHE STRING "Extra compile flags of test sources")
separate_arguments(HV_TEST_CODE_FLAGS_LIST UNIX_COMMAND "${HV_TEST_CODE_FLAGS}")

# The optimisation level and the coverage hooks are part of what a PCH must
# match, so the doubles and the libraries with hooks have PCHs of their own.
function(hv_library_pch_target name)
  add_library(${name} OBJECT ${CMAKE_BINARY_DIR}/hv_pch_main.cc)
  hv_apply_flags(${name})
  target_compile_options(${name} PRIVATE ${HV_PCH_FLAGS} ${ARGN})
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(${name} PRIVATE <nlohmann/json.hpp> ${HV_PCH_STD})
endfunction()

# Extra flags for the libraries marked HOT: those on the audio, video, codec,
# crypto, recording and message-parsing paths, which the tests drive hard
# (sound and pictures in real time, whole files, thousands of parity blocks).
# scripts/configure-asan builds every other library at -O0 and these at -O1:
# under the sanitizers -O1 costs about twice the compile time of -O0 (the
# session engine's batch 35 against 18 CPU-s, the translator's 78 against 29),
# which the code that waits on sockets, timers, processes and the page never
# wins back, while the erasure code's tests ran eight times and the plug-in's
# audio tests twice as long at -O0.
set(HV_HOT_CODE_FLAGS "" CACHE STRING "Extra compile flags of the HOT libraries")
separate_arguments(HV_HOT_CODE_FLAGS_LIST UNIX_COMMAND "${HV_HOT_CODE_FLAGS}")

hv_library_pch_target(hv_library_pch)
hv_library_pch_target(hv_test_library_pch ${HV_TEST_CODE_FLAGS_LIST})
if(HV_HOT_CODE_FLAGS_LIST)
  hv_library_pch_target(hv_hot_library_pch ${HV_HOT_CODE_FLAGS_LIST})
  set(HV_HOT_LIBRARY_PCH hv_hot_library_pch)
else()
  set(HV_HOT_LIBRARY_PCH hv_library_pch)
endif()
if(HV_FUZZERS)
  hv_library_pch_target(hv_fuzzed_library_pch ${HV_FUZZ_FLAGS})
  if(HV_HOT_CODE_FLAGS_LIST)
    hv_library_pch_target(hv_fuzzed_hot_library_pch ${HV_HOT_CODE_FLAGS_LIST} ${HV_FUZZ_FLAGS})
    set(HV_FUZZED_HOT_LIBRARY_PCH hv_fuzzed_hot_library_pch)
  else()
    set(HV_FUZZED_HOT_LIBRARY_PCH hv_fuzzed_library_pch)
  endif()
  # The fuzz targets' own sources: the same flags, in a program (PIE).
  add_executable(hv_fuzzer_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/hv_pch_main.cc)
  hv_apply_flags(hv_fuzzer_pch)
  target_compile_options(hv_fuzzer_pch PRIVATE ${HV_PCH_FLAGS} ${HV_FUZZ_FLAGS})
  target_link_libraries(hv_fuzzer_pch PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(hv_fuzzer_pch PRIVATE <nlohmann/json.hpp> ${HV_PCH_STD})
endif()

# A test binary's sources compile in batches, one unit a batch: the headers
# they share are read and their templates made once a batch rather than once a
# file (about half the tests' compile time). Names at file scope must then
# differ between the files of one binary. HV_UNITY_TESTS=OFF compiles each file
# alone, which shows a missing include.
option(HV_UNITY_TESTS "Compile each test binary's and library's sources in batches" ON)
set(HV_UNITY_TEST_BATCH 8)

add_executable(hv_test_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/hv_pch_main.cc)
hv_apply_flags(hv_test_pch)
target_compile_options(hv_test_pch PRIVATE ${HV_PCH_FLAGS} ${HV_TEST_CODE_FLAGS_LIST})
target_link_libraries(hv_test_pch PRIVATE nlohmann_json::nlohmann_json GTest::gmock GTest::gtest)
target_precompile_headers(hv_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp> ${HV_PCH_STD})

# The doubles, fixtures and test programs live in testing/.
set(HV_TEST_CODE_ROOT "${PROJECT_SOURCE_DIR}/testing")
macro(hv_check_test_code_folder)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${HV_TEST_CODE_ROOT}/" hv_test_code_at)
  if(hv_test_code_at EQUAL 0)
    set(hv_test_code_folder ON)
  else()
    set(hv_test_code_folder OFF)
  endif()
endmacro()

function(hv_library name)
  cmake_parse_arguments(A "THIRD_PARTY;HOT" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  hv_apply_flags(${name})
  hv_check_test_code_folder()
  # A library that only compiles someone else's sources (THIRD_PARTY) gets
  # neither the coverage hooks, which would steer the fuzzers into code that
  # is not ours, nor our headers' PCH.
  if(hv_test_code_folder)
    # A double or fixture: test code, without coverage hooks.
    target_compile_options(${name} PRIVATE ${HV_TEST_CODE_FLAGS_LIST})
    target_precompile_headers(${name} REUSE_FROM hv_test_library_pch)
  elseif(A_THIRD_PARTY)
    if(A_HOT)
      target_compile_options(${name} PRIVATE ${HV_HOT_CODE_FLAGS_LIST})
    endif()
  elseif(A_HOT)
    set_property(TARGET ${name} PROPERTY HV_OWN_LIBRARY ON)
    set_property(TARGET ${name} PROPERTY HV_HOT ON)
    set_property(DIRECTORY APPEND PROPERTY HV_HOT_LIBRARIES ${name})
    target_compile_options(${name} PRIVATE ${HV_HOT_CODE_FLAGS_LIST})
    target_precompile_headers(${name} REUSE_FROM ${HV_HOT_LIBRARY_PCH})
  else()
    set_property(TARGET ${name} PROPERTY HV_OWN_LIBRARY ON)
    target_precompile_headers(${name} REUSE_FROM hv_library_pch)
  endif()
  if(NOT A_THIRD_PARTY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ${HV_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE ${HV_UNITY_TEST_BATCH})
    # In a batch GCC takes each source for a header and warns of its own
    # file-scope types in coroutine frames, which no other unit can see.
    if(HV_UNITY_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
    # Generated sources (data tables) gain nothing from a batch.
    foreach(source IN LISTS A_SOURCES)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE source_path)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source_path}" NORMALIZE generated)
      if(generated)
        set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

function(hv_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  hv_apply_flags(${name})
  hv_check_test_code_folder()
  if(hv_test_code_folder)
    target_compile_options(${name} PRIVATE ${HV_TEST_CODE_FLAGS_LIST})
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()

# CPU slots for scripts/test, which gives CTest two a core (a resource spec
# file; without one, as in a plain ctest, RESOURCE_GROUPS is ignored): a test
# binary takes two, a whole core, but one marked WAITS (it spends most of its
# time on real-time waits: sessions, sockets, audio periods, a web view
# window) takes one, so that two such run beside a busy one and a run on a
# small machine keeps its cores busy without overloading them.
set(HV_TEST_CPU_SLOTS 2)
set(HV_WAITING_TEST_CPU_SLOTS 1)

# The CTest parallel level the tests run at (scripts/test gives its own). A
# suite that keeps several cores busy (a browser and its page, two programs
# with their web views) counts for as many jobs as it keeps cores busy, but
# for at most one in four, so that a full schedule on a wide machine does not
# run it on a third of a core, while below eight jobs it counts for one and
# still runs beside the others.
cmake_host_system_information(RESULT hv_logical_cores QUERY NUMBER_OF_LOGICAL_CORES)
set(HV_TEST_JOBS ${hv_logical_cores} CACHE STRING "The CTest parallel level the tests are run at")
function(hv_busy_test_processors out cores)
  math(EXPR limit "${HV_TEST_JOBS} / 4")
  if(limit LESS 1)
    set(limit 1)
  endif()
  if(cores LESS limit)
    set(limit ${cores})
  endif()
  set(${out} ${limit} PARENT_SCOPE)
endfunction()

# APART <test> <suites> <processors> runs the GoogleTest suites matching
# <suites> as a test of their own that counts for <processors>: real-time
# cases that need their cores to keep time beside the others. ALONE in place
# of a count runs them with no other test beside them.
function(hv_test name)
  cmake_parse_arguments(A "WAITS" "" "SOURCES;DEPS;APART" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  hv_apply_flags(${name})
  target_compile_options(${name} PRIVATE ${HV_TEST_CODE_FLAGS_LIST})
  target_precompile_headers(${name} REUSE_FROM hv_test_pch)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${HV_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE ${HV_UNITY_TEST_BATCH})
  target_link_libraries(${name} PRIVATE ${A_DEPS} hv_testing GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE HV_VECTORS_DIR="${HV_VECTORS_DIR}"
                             HV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(test_names ${name})
  if(A_APART)
    list(GET A_APART 0 apart_name)
    list(APPEND test_names ${apart_name})
    list(GET A_APART 1 apart_suites)
    list(GET A_APART 2 apart_processors)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 --gtest_filter=-${apart_suites})
    add_test(NAME ${apart_name} COMMAND ${name} --gtest_brief=1 --gtest_filter=${apart_suites})
    if(apart_processors STREQUAL "ALONE")
      set_tests_properties(${apart_name} PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
    else()
      math(EXPR apart_slots "${apart_processors} * ${HV_TEST_CPU_SLOTS}")
      set_tests_properties(${apart_name} PROPERTIES TIMEOUT 600 PROCESSORS ${apart_processors}
                           RESOURCE_GROUPS cpu:${apart_slots})
    endif()
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
  # A HOT library's own tests (those in its folder that link it) carry the
  # label "hot": scripts/build-types runs them in every build type, where the
  # optimiser may read that code differently.
  get_property(hot_here DIRECTORY PROPERTY HV_HOT_LIBRARIES)
  foreach(dep IN LISTS A_DEPS)
    if(dep IN_LIST hot_here)
      set_tests_properties(${test_names} PROPERTIES LABELS hot)
      break()
    endif()
  endforeach()
  if(A_WAITS)
    set(slots ${HV_WAITING_TEST_CPU_SLOTS})
    # A run without the timings of an earlier one (a clean clone) starts these
    # early, beside the WebKit end-to-end suites, which keep the cores busy,
    # rather than leaving them to the end, where two side by side would leave
    # the cores half idle for minutes.
    set_tests_properties(${name} PROPERTIES COST 200)
  else()
    set(slots ${HV_TEST_CPU_SLOTS})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 RESOURCE_GROUPS cpu:${slots})
endfunction()

if(NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
set_property(GLOBAL PROPERTY HV_FUZZER_LIST "")

function(hv_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS;HOOKS" ${ARGN})
  if(NOT HV_FUZZERS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  hv_apply_flags(${name})
  target_compile_options(${name} PRIVATE ${HV_FUZZ_FLAGS})
  target_precompile_headers(${name} REUSE_FROM hv_fuzzer_pch)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  add_dependencies(fuzzers ${name})
  if(A_HOOKS)
    set_property(GLOBAL APPEND PROPERTY HV_FUZZ_HOOKED_LIBRARIES ${A_HOOKS})
  else()
    set_property(GLOBAL APPEND PROPERTY HV_FUZZER_TARGETS ${name})
  endif()
  if(A_CORPUS)
    set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS}")
  else()
    set(corpus "")
  endif()
  set_property(GLOBAL APPEND PROPERTY HV_FUZZER_LIST "${name}|$<TARGET_FILE:${name}>|${corpus}")
endfunction()

# Gives the coverage hooks (and the PCH that matches them) to every library of
# ours that a fuzz target links, directly or through other libraries, or only
# to those its HOOKS name (a target whose input reaches little of what it
# links: the hooks cost about 45 % of an unoptimised unit's compile time).
# Called once, after every folder is added: the tests' own libraries (the
# relay, the session engine, the doubles) stay without hooks, which keeps them
# cheap to compile.
function(hv_add_fuzz_hooks)
  get_property(pending GLOBAL PROPERTY HV_FUZZER_TARGETS)
  set(seen "")
  while(pending)
    list(POP_FRONT pending target)
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(lib IN LISTS links)
      if(TARGET ${lib} AND NOT lib IN_LIST seen)
        list(APPEND seen ${lib})
        get_target_property(imported ${lib} IMPORTED)
        if(NOT imported)
          list(APPEND pending ${lib})
        endif()
      endif()
    endforeach()
  endwhile()
  # Added after the walk, so that a library a HOOKS list names is still
  # walked through when another target links it.
  get_property(named GLOBAL PROPERTY HV_FUZZ_HOOKED_LIBRARIES)
  list(APPEND seen ${named})
  list(REMOVE_DUPLICATES seen)
  foreach(lib IN LISTS seen)
    get_target_property(own ${lib} HV_OWN_LIBRARY)
    if(own)
      get_target_property(hot ${lib} HV_HOT)
      if(hot)
        set(pch ${HV_FUZZED_HOT_LIBRARY_PCH})
      else()
        set(pch hv_fuzzed_library_pch)
      endif()
      target_compile_options(${lib} PRIVATE ${HV_FUZZ_FLAGS})
      set_property(TARGET ${lib} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${pch})
      add_dependencies(${lib} ${pch})
    endif()
  endforeach()
endfunction()

function(hv_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT HV_BENCH)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  hv_apply_flags(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE HV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Every benchmark lands in build/.../bench, wherever its source lives.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
