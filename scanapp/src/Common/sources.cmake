# Scan data model sources of scanapp_core: records, paper geometry, device records and the model registry.
target_sources(scanapp_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ScanTypes.h
  ${CMAKE_CURRENT_LIST_DIR}/ScanTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScanOptions.h
  ${CMAKE_CURRENT_LIST_DIR}/TextKeys.h
  ${CMAKE_CURRENT_LIST_DIR}/PaperGeometry.h
  ${CMAKE_CURRENT_LIST_DIR}/PaperGeometry.cpp
)
