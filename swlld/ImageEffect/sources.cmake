# Image effect engine and page algorithms of the swlld library.
set(SWLLD_EFFECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CImageEffect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CImageEffectGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CImageEffectTone.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CImageEffectCleanup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CImageEffectAlgorithms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PaperSizeList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ToneTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImgAlgoCommon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ColorDetect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BlankPageDetect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ColorCorrection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ColorCorrectionTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AutoCrop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Deskew.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IDCardScan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IDCardTemplates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NoiseRemove.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MyScale.cpp)
target_sources(swlld PRIVATE ${SWLLD_EFFECT_SOURCES})
