# Read by CTest when it runs the tests (the file cmake/KovrelTesting.cmake writes includes it): each test's
# TIMEOUT from the time scale of this run, KOVREL_TEST_TIME_SCALE (at least 1, as testing/Waits.h reads it).

# The scale in hundredths, rounded up: CMake counts in whole numbers.
set(kovrel_hundredths 100)
if("$ENV{KOVREL_TEST_TIME_SCALE}" MATCHES "^([0-9]+)(\\.([0-9]*))?$")
  set(kovrel_whole "${CMAKE_MATCH_1}")
  set(kovrel_digits "${CMAKE_MATCH_3}")
  set(kovrel_fraction "${kovrel_digits}00")
  string(SUBSTRING "${kovrel_fraction}" 0 2 kovrel_fraction)
  string(REGEX REPLACE "^0" "" kovrel_fraction "${kovrel_fraction}")
  if(kovrel_fraction STREQUAL "")
    set(kovrel_fraction 0)
  endif()
  math(EXPR kovrel_hundredths "${kovrel_whole} * 100 + ${kovrel_fraction}")
  string(LENGTH "${kovrel_digits}" kovrel_length)
  if(kovrel_length GREATER 2)
    math(EXPR kovrel_hundredths "${kovrel_hundredths} + 1")
  endif()
  if(kovrel_hundredths LESS 100)
    set(kovrel_hundredths 100)
  endif()
endif()

# kovrel_limit(<test> <limit> <slowdown> <seconds>): the program's watchdog keeps <limit> times the scale times its
# sanitizer's <slowdown> of the time the test could run (testing/Watchdog.h); CTest ends it at KOVREL_TEST_GUARD_FACTOR
# times that on the wall clock (cmake/KovrelTesting.cmake). Its COST is its longest idle run,
# <seconds> times <slowdown>: with -j, CTest starts the costliest tests first (until a run of its own has measured
# them), so that the longest ones do not start last and end the run late.
function(kovrel_limit test limit slowdown seconds)
  math(EXPR timeout "(${limit} * ${slowdown} * ${kovrel_hundredths} * ${KOVREL_TEST_GUARD_FACTOR} + 99) / 100")
  math(EXPR cost "${seconds} * ${slowdown}")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout} COST ${cost})
endfunction()
