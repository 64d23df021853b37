# Helpers that every module's CMakeLists.txt uses, so that a module declares its library, tests,
# fuzz targets and benchmarks in its own folder.

find_package(GTest REQUIRED)
include(GoogleTest)
find_package(Threads REQUIRED)
if(ZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The longest a test may run; ThreadSanitizer slows a program that works on pictures about tenfold,
# AddressSanitizer a windowed program driven step by step on a busy machine about threefold.
set(ZEL_TEST_TIMEOUT 300)
if(ZEL_TSAN)
  set(ZEL_TEST_TIMEOUT 1800)
elseif(ZEL_SANITIZE)
  set(ZEL_TEST_TIMEOUT 900)
endif()

# Every test program gets the folder of its run (platform/testing/test_run_folder.cpp), and every test requires
# the fixture that compares /tmp before and after the run (testing/tmp_listing.sh).
add_library(zel_test_run_folder OBJECT "${CMAKE_SOURCE_DIR}/platform/testing/test_run_folder.cpp")
set(ZEL_TEST_FIXTURE TmpListing)

# Library name of a module folder: "kivo/decode" -> "kivo_decode".
function(zel_module_name out folder)
  string(REPLACE "/" "_" name "${folder}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# zel_library(SOURCES ... DEPS ...): the static library of the current folder.
function(zel_library)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  zel_module_name(name "${folder}")
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# zel_test_support(SOURCES ... DEPS ...): the test-support library of the current folder's module, built
# from its testing/ subfolder (test file writers, fixtures, reference models). The module's tests link
# it; the product never does.
function(zel_test_support)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  zel_module_name(name "${folder}")
  add_library(${name}_testing STATIC ${ARG_SOURCES})
  target_link_libraries(${name}_testing PUBLIC ${name} ${ARG_DEPS})
endfunction()

# zel_tests(SOURCES ... DEPS ... DEFINITIONS NAME="value" ... [TARGET name] [THREADS pattern ...]): the
# GoogleTest binary of the current folder (or, with TARGET, a further one of that name), registered
# with ctest. Its sources may use ZEL_TESTDATA_DIR, ZEL_BUILD_DIR and the
# names of DEFINITIONS; each is defined only for the sources that name it: the values are paths of
# this clone, and a clone in another folder gets cache hits only for compilations that do not see
# them. (The configure step, which scripts/build always runs, notices a source that starts to use one.)
# THREADS names, as GoogleTest filter patterns ("Suite.*", "*Parametrised.*", or "*" for all), the
# tests that start threads, also through a program they run; they get the ctest label "threads",
# which the ThreadSanitizer run (scripts/test --tsan) selects. SERIAL: the binary's tests run while
# no other test runs (a device that takes sound in real time, fed by a loop that must keep up).
function(zel_tests)
  cmake_parse_arguments(ARG "SERIAL" "TARGET" "SOURCES;DEPS;DEFINITIONS;THREADS" ${ARGN})
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  zel_module_name(name "${folder}")
  set(target ${name}_test)
  if(ARG_TARGET)
    set(target ${ARG_TARGET})
  endif()
  add_executable(${target} ${ARG_SOURCES})
  if(TARGET ${name}_testing)
    target_link_libraries(${target} PRIVATE ${name}_testing)
  endif()
  target_link_libraries(${target} PRIVATE ${name} ${ARG_DEPS} zel_test_run_folder GTest::gtest GTest::gmock
                        GTest::gtest_main)
  set(definitions ZEL_TESTDATA_DIR="${ZEL_TESTDATA_DIR}" ZEL_BUILD_DIR="${CMAKE_BINARY_DIR}" ${ARG_DEFINITIONS})
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path "${source}" ABSOLUTE)
    file(READ "${path}" text)
    foreach(definition IN LISTS definitions)
      string(REGEX REPLACE "=.*" "" macro "${definition}")
      string(FIND "${text}" "${macro}" at)
      if(NOT at EQUAL -1)
        set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_DEFINITIONS "${definition}")
      endif()
    endforeach()
  endforeach()
  set(properties ENVIRONMENT "ZEL_HEADLESS=1" TIMEOUT ${ZEL_TEST_TIMEOUT} FIXTURES_REQUIRED ${ZEL_TEST_FIXTURE})
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  string(JOIN ":" threads ${ARG_THREADS})
  if(threads)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${threads}"
      PROPERTIES ${properties} LABELS threads)
  endif()
  if(NOT threads STREQUAL "*")
    set(rest "")
    if(threads)
      set(rest "-${threads}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${rest}" PROPERTIES ${properties})
  endif()
endfunction()

# zel_fuzz(NAME name SOURCE file DEPS ... [THREADS]): a libFuzzer target from fuzz/. In a build configured with
# ZEL_FUZZ=ON (clang only) every library is instrumented and the target links libFuzzer; otherwise it
# links a stand-alone driver that runs files given on the command line, or a fixed set of
# pseudo-random inputs, and ctest runs it that way as a smoke test. THREADS: the target starts threads
# (its runs get the label "threads", as zel_tests gives it).
function(zel_fuzz)
  cmake_parse_arguments(ARG "THREADS" "NAME;SOURCE" "DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCE})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  if(ZEL_FUZZ)
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME} -runs=2000 -seed=1 -max_len=4096)
  else()
    target_sources(${ARG_NAME} PRIVATE "${CMAKE_SOURCE_DIR}/fuzz/standalone_driver.cpp")
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    # Its seed inputs (testing/: fuzz_seeds writes every target's folder) run once each.
    add_test(NAME ${ARG_NAME}_seeds COMMAND ${ARG_NAME} "${CMAKE_BINARY_DIR}/fuzz-seeds/${ARG_NAME}")
    set_tests_properties(${ARG_NAME}_seeds PROPERTIES ENVIRONMENT "ZEL_HEADLESS=1" TIMEOUT ${ZEL_TEST_TIMEOUT}
                         FIXTURES_REQUIRED "${ZEL_TEST_FIXTURE};FuzzSeeds")
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "ZEL_HEADLESS=1" TIMEOUT ${ZEL_TEST_TIMEOUT}
                       FIXTURES_REQUIRED ${ZEL_TEST_FIXTURE})
  if(ARG_THREADS)
    set_property(TEST ${ARG_NAME} APPEND PROPERTY LABELS threads)
    if(TEST ${ARG_NAME}_seeds)
      set_property(TEST ${ARG_NAME}_seeds APPEND PROPERTY LABELS threads)
    endif()
  endif()
endfunction()

# zel_bench(NAME name SOURCES ... DEPS ...): a Google Benchmark program from bench/ (built, never run by ctest).
function(zel_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT ZEL_BUILD_BENCH)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
