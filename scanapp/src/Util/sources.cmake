# Foundation sources of scanapp_core.
target_sources(scanapp_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FixedPath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Logger.cpp
)
