# Helpers shared by every folder's tests, benchmarks and fuzz programs.
include_guard(GLOBAL)

if(KOVREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

# CTest's time limit of a test only ends a test that hangs; it is never a measure of speed. Each test
# names its own longest run on an idle machine (TIMEOUT), and CTest waits this many times that, so that
# a slow or busy machine (CI on two shared cores, a suite beside a build) makes the suite slower, never
# red. The waits inside the tests are scaled by one factor the same way
# (testing/common/include/testing/Waits.h): KOVREL_TEST_TIME_SCALE in the environment when the build is
# configured multiplies these limits too. No limit passes KOVREL_TEST_TIMEOUT_CAP: a test that hangs
# must fail while CI's whole run (90 minutes at most) still has time to report it.
set(KOVREL_TEST_TIMEOUT_FACTOR 4 CACHE STRING "CTest's time limit of a test, in multiples of its longest idle run")
set(KOVREL_TEST_TIMEOUT_CAP 1800 CACHE STRING "The longest CTest time limit of any test, in seconds")
# The longest idle run of a test that names none.
set(KOVREL_TEST_DEFAULT_SECONDS 300)

# kovrel_test_timeout(<test> <seconds>): the CTest time limit of a test whose longest idle run is <seconds>.
function(kovrel_test_timeout test seconds)
  # The scale rounded up to a whole number; none below 1.
  set(scale 1)
  if(DEFINED ENV{KOVREL_TEST_TIME_SCALE} AND "$ENV{KOVREL_TEST_TIME_SCALE}" GREATER 1)
    string(REGEX MATCH "^[0-9]+" scale "$ENV{KOVREL_TEST_TIME_SCALE}")
    if(NOT "$ENV{KOVREL_TEST_TIME_SCALE}" EQUAL scale)
      math(EXPR scale "${scale} + 1")
    endif()
  endif()
  math(EXPR limit "${seconds} * ${KOVREL_TEST_TIMEOUT_FACTOR} * ${scale}")
  if(limit GREATER KOVREL_TEST_TIMEOUT_CAP)
    set(limit ${KOVREL_TEST_TIMEOUT_CAP})
  endif()
  set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
endfunction()

# kovrel_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [SANITIZE address]
#                 [RESOURCE_LOCK ...] [ENV VAR=value ...] [ARGS ...])
# Builds one GoogleTest program and registers it as one CTest test; TIMEOUT is its longest run on an
# idle machine (see KOVREL_TEST_TIMEOUT_FACTOR for the limit CTest gives it).
# With SANITIZE address the program is built under AddressSanitizer and links the copies that
# kovrel_sanitized_copies made with the suffix _asan (kovrel_testing_asan among them).
# Tests that bind a fixed port or a fixed name take a RESOURCE_LOCK on it so
# that `ctest -j` never runs two of them at once.
function(kovrel_add_test name)
  if(NOT KOVREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT;SANITIZE" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;ENV;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # A program under a sanitizer links the sanitized copy of the test tooling (kovrel_sanitized_copies).
  set(testing kovrel_testing)
  if(T_SANITIZE STREQUAL "address")
    set(testing kovrel_testing_asan)
  elseif(T_SANITIZE)
    message(FATAL_ERROR "kovrel_add_test: no copies for the sanitizer ${T_SANITIZE}")
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${testing} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_SANITIZE)
    kovrel_sanitize(${name} ${T_SANITIZE})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${KOVREL_TEST_DEFAULT_SECONDS})
  endif()
  kovrel_test_timeout(${name} ${T_TIMEOUT})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KOVREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};KOVREL_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()

# kovrel_sanitize(<target> address|thread): builds <target> with a sanitizer.
function(kovrel_sanitize target kind)
  if(kind STREQUAL "address")
    set(flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  elseif(kind STREQUAL "thread")
    set(flags -fsanitize=thread -fno-omit-frame-pointer)
  else()
    message(FATAL_ERROR "unknown sanitizer ${kind}")
  endif()
  target_compile_options(${target} PRIVATE ${flags})
  target_link_options(${target} PRIVATE ${flags})
endfunction()

# kovrel_sanitized_copies(<suffix> address|thread <target>...): builds each named library or program
# once more from its own sources under a sanitizer, as <target><suffix>, in the calling folder. A copy
# links the copies of the other named targets where the original links those, so that a program linking
# the copies holds every named target's code only once, and all of it instrumented. Imported targets the
# originals link must be known in the calling folder (find_package there).
function(kovrel_sanitized_copies suffix kind)
  set(targets ${ARGN})
  foreach(target IN LISTS targets)
    set(copy ${target}${suffix})
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(bindir ${target} BINARY_DIR)
    get_target_property(sources ${target} SOURCES)
    set(absolute "")
    set(forms "")
    foreach(source IN LISTS sources)
      # Forms are found by the sources that include them (AUTOUIC_SEARCH_PATHS below): a form listed as a
      # source of a target in another folder would be generated once per target of this folder.
      if(source MATCHES "\\.ui$")
        get_filename_component(form_dir "${source}" DIRECTORY)
        if(NOT IS_ABSOLUTE "${form_dir}")
          set(form_dir "${dir}/${form_dir}")
        endif()
        list(APPEND forms "${form_dir}")
      elseif(IS_ABSOLUTE "${source}" OR source MATCHES "^\\$<")
        list(APPEND absolute "${source}")
      else()
        list(APPEND absolute "${dir}/${source}")
      endif()
    endforeach()
    if(type STREQUAL "EXECUTABLE")
      add_executable(${copy} ${absolute})
    elseif(type STREQUAL "STATIC_LIBRARY")
      add_library(${copy} STATIC ${absolute})
    else()
      message(FATAL_ERROR "kovrel_sanitized_copies: ${target} is a ${type}")
    endif()
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
        INTERFACE_COMPILE_DEFINITIONS COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS LINK_LIBRARIES
        INTERFACE_LINK_LIBRARIES AUTOMOC AUTOUIC AUTORCC AUTOUIC_SEARCH_PATHS POSITION_INDEPENDENT_CODE
        CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
      get_target_property(value ${target} ${property})
      if(NOT value STREQUAL "value-NOTFOUND")
        # The copy's own generated forms, not the original's.
        string(REPLACE "${bindir}/${target}_autogen" "${CMAKE_CURRENT_BINARY_DIR}/${copy}_autogen" value "${value}")
        if(property MATCHES "LINK_LIBRARIES$")
          set(mapped "")
          foreach(item IN LISTS value)
            foreach(other IN LISTS targets)
              if(item STREQUAL other)
                set(item ${other}${suffix})
              elseif(item STREQUAL "$<LINK_ONLY:${other}>")
                set(item "$<LINK_ONLY:${other}${suffix}>")
              endif()
            endforeach()
            list(APPEND mapped "${item}")
          endforeach()
          set(value "${mapped}")
        endif()
        set_property(TARGET ${copy} PROPERTY ${property} "${value}")
      endif()
    endforeach()
    if(forms)
      list(REMOVE_DUPLICATES forms)
      set_property(TARGET ${copy} APPEND PROPERTY AUTOUIC_SEARCH_PATHS ${forms})
    endif()
    kovrel_sanitize(${copy} ${kind})
  endforeach()
endfunction()

if(KOVREL_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# kovrel_add_bench_and_fuzz(): adds the calling folder's bench/ (with
# KOVREL_BUILD_BENCHMARKS) and fuzz/ (with KOVREL_BUILD_FUZZERS) where they
# exist. Called after the folder's tests, whose support some benchmarks use.
function(kovrel_add_bench_and_fuzz)
  foreach(kind bench fuzz)
    set(option KOVREL_BUILD_BENCHMARKS)
    if(kind STREQUAL "fuzz")
      set(option KOVREL_BUILD_FUZZERS)
    endif()
    if(${option} AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${kind}/CMakeLists.txt")
      add_subdirectory(${kind})
    endif()
  endforeach()
endfunction()

# kovrel_add_fuzzer(<name> SOURCES ... [LIBS ...])
# One fuzz target whose sources define LLVMFuzzerTestOneInput. Built only with
# KOVREL_BUILD_FUZZERS. With clang it is a libFuzzer program under AddressSanitizer
# and UndefinedBehaviorSanitizer; configure such a build with
# -DKOVREL_FUZZ_INSTRUMENT=ON so that the code under test carries coverage
# instrumentation too (see README). With gcc the program replays the files
# named on its command line, so the targets keep building with the rest.
function(kovrel_add_fuzzer name)
  if(NOT KOVREL_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${F_SOURCES})
    set(flags -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  else()
    add_executable(${name} ${F_SOURCES} "${CMAKE_SOURCE_DIR}/testing/fuzz/FuzzReplay.cpp")
    set(flags -fsanitize=address,undefined -fno-omit-frame-pointer)
  endif()
  target_compile_options(${name} PRIVATE ${flags})
  target_link_options(${name} PRIVATE ${flags})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
endfunction()

# Test programs and the libraries of test folders (fixtures, simulators) are
# compiled with -O1 and without debug information: half the compile time of
# -O2 for code that mostly drives the code under test, which keeps its own
# flags (a failing check names its file and line without debug information). Programs built with a
# sanitizer keep theirs too: they run the product's code compiled into them.
# Benchmarks live in bench/ folders and keep the product's flags.
function(kovrel_lean_test_code dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${dir}")
  if(folder MATCHES "(^|/)(tests|testing)(/|$)")
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(options ${target} COMPILE_OPTIONS)
      if(type MATCHES "EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY" AND NOT "${options}" MATCHES "-fsanitize")
        target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-O1;-g0>")
      endif()
    endforeach()
  endif()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kovrel_lean_test_code("${sub}")
  endforeach()
endfunction()
