# Driver sources of the swlld library.
target_sources(swlld PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/scani_debug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lld_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lld_imgdata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CScannerBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CTScanner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CTScanner_A3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CTScanner_M.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CUSBStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CNetworkStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDataPoolFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/discovery_probes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_model_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/searchMFP.cpp)
