# Driver sources of the swlld library.
target_sources(swlld PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/scani_debug.cpp)
