# ScanException is shared with page processing and page edits: it sits in scanapp_core.
target_sources(scanapp_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ScanException.h
  ${CMAKE_CURRENT_LIST_DIR}/ScanException.cpp)

# The scan job service's device side, one library: the driver adapter and its
# scan job (src/ScanDriver) and the USB push and hot-plug monitors (src/Util).
# The test programs build the same sources under ThreadSanitizer and against a
# scripted driver, so the list is kept in one variable.
set(SCANAPP_SCANJOB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LLDLog.h
  ${CMAKE_CURRENT_LIST_DIR}/LLDConvert.h
  ${CMAKE_CURRENT_LIST_DIR}/LLDConvert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LLDDriver.h
  ${CMAKE_CURRENT_LIST_DIR}/LLDDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LLDScanJob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DriverRegistration.h
  ${CMAKE_CURRENT_LIST_DIR}/DriverRegistration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Util/PushMonitor.h
  ${CMAKE_CURRENT_LIST_DIR}/../Util/PushMonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Util/UsbMonitor.h
  ${CMAKE_CURRENT_LIST_DIR}/../Util/UsbMonitor.cpp)
add_library(scanapp_scanjob STATIC ${SCANAPP_SCANJOB_SOURCES})
target_link_libraries(scanapp_scanjob PUBLIC scanapp_core swlld)
