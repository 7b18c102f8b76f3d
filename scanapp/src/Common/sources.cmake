# Scan data model sources of scanapp_core: records, paper geometry, device records and the model registry.
target_sources(scanapp_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ScanTypes.h
  ${CMAKE_CURRENT_LIST_DIR}/ScanTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScanOptions.h
  ${CMAKE_CURRENT_LIST_DIR}/TextKeys.h
  ${CMAKE_CURRENT_LIST_DIR}/JsonRead.h
  ${CMAKE_CURRENT_LIST_DIR}/StreamList.h
  ${CMAKE_CURRENT_LIST_DIR}/PaperGeometry.h
  ${CMAKE_CURRENT_LIST_DIR}/PaperGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageInfo.h
  ${CMAKE_CURRENT_LIST_DIR}/ImageInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScanParams.h
  ${CMAKE_CURRENT_LIST_DIR}/ScanParams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MetaTypes.h
  ${CMAKE_CURRENT_LIST_DIR}/MetaTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Device/SimpleScannerInfo.h
  ${CMAKE_CURRENT_LIST_DIR}/Device/SimpleScannerInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Device/DriverAdapter.h
  ${CMAKE_CURRENT_LIST_DIR}/Device/DriverAdapter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Device/Scanner.h
  ${CMAKE_CURRENT_LIST_DIR}/Device/QJsonScannerParser.h
  ${CMAKE_CURRENT_LIST_DIR}/Device/QJsonScannerParser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Device/ScannerManager.h
  ${CMAKE_CURRENT_LIST_DIR}/Device/ScannerManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Device/machine.qrc
)
