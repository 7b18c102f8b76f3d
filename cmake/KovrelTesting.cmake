# Helpers shared by every folder's tests, benchmarks and fuzz programs.
include_guard(GLOBAL)

if(KOVREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

# The limit of a test program only ends a program that hangs or fails slowly; it is never a measure of speed.
# Each test names its own longest run on an idle machine (TIMEOUT, in the seconds of a build without sanitizer:
# a program built with one names its measured run divided by that sanitizer's slowdown), and its limit is
# KOVREL_TEST_TIMEOUT_FACTOR times that, KOVREL_TEST_SHORTEST_LIMIT at least, times the time scale read when the
# tests run: KOVREL_TEST_TIME_SCALE times the slowdown of the program's sanitizer, the one factor every wait
# inside the tests is scaled by (testing/common/include/testing/Waits.h). The program's watchdog keeps that limit on
# the time the test could run, the wall time less the time its processes waited for a processor
# (testing/common/include/testing/Watchdog.h: it names the test that runs and the state it waits for). CTest's
# TIMEOUT, computed from the same scale when CTest reads the tests (cmake/limits), is the last guard behind it, on
# the wall clock: KOVREL_TEST_GUARD_FACTOR times the limit.
set(KOVREL_TEST_TIMEOUT_FACTOR 4 CACHE STRING "A test program's time limit, in multiples of its longest idle run")
# The shortest limit: a program's run and one state waited for in vain (60 s, testing/Waits.h) with room to spare.
set(KOVREL_TEST_SHORTEST_LIMIT 180)
# CTest's TIMEOUT, in multiples of the limit. A test that progresses under load runs at most its longest idle run
# times its slowdown (four busy loops beside it on each processor slow it about 5 times, the loads seen on shared
# machines about 7), and the limit is 4 such runs at least: load alone reaches the guard only when it slows the test
# 40 times. A hang that keeps a task busy (a child that spins) looks to the watchdog like a test that progresses, and
# is ended by it after its limit times the load's slowdown: up to a slowdown of 10 the watchdog ends it, naming the
# test and its wait, before the guard does.
set(KOVREL_TEST_GUARD_FACTOR 10)
# The longest idle run of a test that names none.
set(KOVREL_TEST_DEFAULT_SECONDS 150)

# A test program's sources are compiled as one unit, a sanitized copy's in units of a few (most of each file's time
# went to reading the same headers): kovrel_test_unity.
option(KOVREL_TEST_UNITY_BUILD "Compile test programs and the sanitized copies tests link in units of several sources" ON)

# kovrel_test_limit(<seconds> <out-var>): the limit of a test whose longest idle run is <seconds>, unscaled.
function(kovrel_test_limit seconds out)
  math(EXPR limit "${seconds} * ${KOVREL_TEST_TIMEOUT_FACTOR}")
  if(limit LESS KOVREL_TEST_SHORTEST_LIMIT)
    set(limit ${KOVREL_TEST_SHORTEST_LIMIT})
  endif()
  set(${out} ${limit} PARENT_SCOPE)
endfunction()

# kovrel_test_timeout(<test> <seconds> [<program>]): the limit of a test whose longest idle run is <seconds>; CTest
# computes its TIMEOUT from it when it runs the tests (cmake/limits). <program> is the target the test runs where
# the test is not named after it (its sanitizer's slowdown counts).
function(kovrel_test_timeout test seconds)
  kovrel_test_limit(${seconds} limit)
  set(program ${test})
  if(ARGC GREATER 2)
    set(program ${ARGV2})
  endif()
  set_property(GLOBAL APPEND PROPERTY KOVREL_TEST_LIMITS "${test}:${limit}:${program}:${seconds}")
endfunction()

# kovrel_add_test_shard(<test> <program> <seconds> <filter>): one more CTest test that runs the rows <filter>
# (a GoogleTest filter) of the test program <program>, with its environment and a limit of its own, so that CTest
# runs the shards of a long table side by side. <seconds> is the shard's longest idle run, as TIMEOUT.
function(kovrel_add_test_shard test program seconds filter)
  if(NOT TARGET ${program})
    return()
  endif()
  add_test(NAME ${test} COMMAND kovrel_test_watchdog $<TARGET_FILE:${program}> "--gtest_filter=${filter}")
  kovrel_test_timeout(${test} ${seconds} ${program})
  kovrel_test_limit(${seconds} limit)
  get_test_property(${program} ENVIRONMENT env)
  list(FILTER env EXCLUDE REGEX "^KOVREL_TEST_LIMIT_SECONDS=")
  list(APPEND env "KOVREL_TEST_LIMIT_SECONDS=${limit}")
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
endfunction()

# kovrel_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [SANITIZE address]
#                 [RESOURCE_LOCK ...] [ENV VAR=value ...] [ARGS ...])
# Builds one GoogleTest program and registers it as one CTest test; TIMEOUT is its longest run on an
# idle machine (see KOVREL_TEST_TIMEOUT_FACTOR for its limit, which the program's watchdog keeps).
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
  # A test program's own code at -O1: a fifth less compile time than -O2, for code that drives the product and
  # compares what it gives. What the tests exercise (the product's libraries and programs) keeps the build's level.
  target_compile_options(${name} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-O1>")
  # The start of every test program (testing/common/TestWatchdog.cpp) is linked once all folders are read and the
  # program's sanitizer is known (kovrel_link_test_starts).
  set_property(GLOBAL APPEND PROPERTY KOVREL_TEST_PROGRAMS ${name})
  kovrel_test_autogen(${name} ${T_SOURCES})
  # A program of several sources compiles them as one unit: the headers they share are read once.
  set(compiled ${T_SOURCES})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  list(LENGTH compiled count)
  if(count GREATER 1)
    kovrel_test_unity(${name} 0)
  endif()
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
  # Run by its watchdog, which keeps its limit (testing/common/include/testing/Watchdog.h).
  add_test(NAME ${name} COMMAND kovrel_test_watchdog $<TARGET_FILE:${name}> ${T_ARGS})
  add_dependencies(${name} kovrel_test_watchdog)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${KOVREL_TEST_DEFAULT_SECONDS})
  endif()
  kovrel_test_timeout(${name} ${T_TIMEOUT})
  kovrel_test_limit(${T_TIMEOUT} limit)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;KOVREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};KOVREL_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENV};KOVREL_TEST_LIMIT_SECONDS=${limit}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()

# kovrel_test_autogen(<program> <source>...): moc, uic and rcc run for a test program only where its own sources need
# them, as the folder's CMAKE_AUTOMOC and the like would ask of every program: a class with Q_OBJECT, Q_GADGET or
# Q_NAMESPACE, an included .moc file or ui_ form (in a listed file or the header of a listed source's name), a listed
# .qrc or .ui. The others build without a generator step and a compiled moc bundle of their own. Read when CMake
# configures: a test file that takes its first Q_OBJECT or form later needs a new `cmake -S . -B build`.
function(kovrel_test_autogen program)
  set(moc OFF)
  set(uic OFF)
  set(rcc OFF)
  foreach(source IN LISTS ARGN)
    if(source MATCHES "^\\$<")
      # A generated list: leave the folder's choice.
      return()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(path MATCHES "\\.qrc$")
      set(rcc ON)
    elseif(path MATCHES "\\.ui$")
      set(uic ON)
    elseif(NOT EXISTS "${path}")
      return()
    else()
      set(scanned "${path}")
      get_filename_component(dir "${path}" DIRECTORY)
      get_filename_component(base "${path}" NAME_WE)
      foreach(header "${dir}/${base}.h" "${dir}/${base}_p.h" "${dir}/${base}.hpp")
        if(NOT header STREQUAL path AND EXISTS "${header}")
          list(APPEND scanned "${header}")
        endif()
      endforeach()
      foreach(file IN LISTS scanned)
        file(STRINGS "${file}" lines REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|#[ \t]*include[ \t]*[\"<][^\">]*(\\.moc|moc_[^\">]*)[\">]")
        if(lines)
          set(moc ON)
        endif()
        file(STRINGS "${file}" lines REGEX "#[ \t]*include[ \t]*[\"<]([^\">]*/)?ui_[^\">]*[\">]")
        if(lines)
          set(uic ON)
        endif()
      endforeach()
    endif()
  endforeach()
  foreach(kind moc uic rcc)
    string(TOUPPER ${kind} upper)
    if(NOT ${kind})
      set_property(TARGET ${program} PROPERTY AUTO${upper} OFF)
    endif()
  endforeach()
endfunction()

# kovrel_test_unity(<target> [<batch>]): compiles the sources of a test program or of a library only tests link (a
# sanitized copy) as one unit, or as units of <batch> sources (8 when not given), with KOVREL_TEST_UNITY_BUILD.
# A type of one file's anonymous namespace is then a base of another type in an included file, which is what gcc's
# subobject-linkage warning is about in headers, not here.
function(kovrel_test_unity target)
  set(batch 8)
  if(ARGC GREATER 1)
    set(batch ${ARGV1})
  endif()
  if(KOVREL_TEST_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# kovrel_link_test_starts(): links into every test program the start of its build (testing/common/TestWatchdog.cpp,
# compiled once per sanitizer in testing/CMakeLists.txt), by the sanitizer kovrel_sanitize gave it. Called once, after
# every folder is read.
function(kovrel_link_test_starts)
  get_property(programs GLOBAL PROPERTY KOVREL_TEST_PROGRAMS)
  foreach(program IN LISTS programs)
    get_target_property(kind ${program} KOVREL_SANITIZER)
    if(kind STREQUAL "address")
      target_link_libraries(${program} PRIVATE kovrel_test_start_asan)
    elseif(kind STREQUAL "thread")
      target_link_libraries(${program} PRIVATE kovrel_test_start_tsan)
    else()
      target_link_libraries(${program} PRIVATE kovrel_test_start)
    endif()
  endforeach()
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
  # -O1, as both sanitizers advise: a third less compile time than -O2 for the copies of the product's code, the
  # sanitizer's own checks cost more at run time than the optimisations left out. Line tables stay (reports name
  # file and line). gcc's guesses of snprintf truncation differ with the level: the product's build at -O2 keeps them.
  target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-O1;-Wno-format-truncation>")
  target_link_options(${target} PRIVATE ${flags})
  set_property(TARGET ${target} PROPERTY KOVREL_SANITIZER ${kind})
  # The slowdown testing/Waits.h gives such a build, for the CTest limit of a test program (cmake/limits).
  if(kind STREQUAL "thread")
    set_property(TARGET ${target} PROPERTY KOVREL_SLOWDOWN 6)
  else()
    set_property(TARGET ${target} PROPERTY KOVREL_SLOWDOWN 3)
  endif()
endfunction()

# kovrel_write_test_limits(<file>): the script CTest includes after every test is known, which gives each test its
# TIMEOUT from the time scale of the run: its limit times KOVREL_TEST_TIME_SCALE times its program's sanitizer
# slowdown, times KOVREL_TEST_GUARD_FACTOR, so that the program's watchdog ends it first, saying why; and its COST,
# its longest idle run times that slowdown, so that `ctest -j` starts the longest tests first.
function(kovrel_write_test_limits file)
  get_property(limits GLOBAL PROPERTY KOVREL_TEST_LIMITS)
  set(text "# Written by cmake/KovrelTesting.cmake: the CTest limit of each test, from the time scale of this run.
set(KOVREL_TEST_GUARD_FACTOR ${KOVREL_TEST_GUARD_FACTOR})
include(\"${CMAKE_SOURCE_DIR}/cmake/limits/ScaleLimits.cmake\")
")
  foreach(entry IN LISTS limits)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 test)
    list(GET parts 1 limit)
    list(GET parts 2 program)
    list(GET parts 3 seconds)
    set(slowdown 1)
    if(TARGET ${program})
      get_target_property(slowdown ${program} KOVREL_SLOWDOWN)
      if(NOT slowdown)
        set(slowdown 1)
      endif()
    endif()
    string(APPEND text "kovrel_limit(${test} ${limit} ${slowdown} ${seconds})\n")
  endforeach()
  file(WRITE "${file}" "${text}")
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
        # A source the original compiles apart from its unity units (kovrel_unity) is compiled apart here too.
        get_source_file_property(apart "${dir}/${source}" DIRECTORY "${dir}" SKIP_UNITY_BUILD_INCLUSION)
        if(apart)
          set_source_files_properties("${dir}/${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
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
    kovrel_test_unity(${copy})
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
