# Document writers of the scan document output: zip packages, image-only PDF,
# OFD, XPS and TIFF, the first four and the TIFF pages over the shared writers
# of imaging/. No widgets.
find_package(TIFF REQUIRED)

add_library(scanapp_writers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ZipHelper.h
  ${CMAKE_CURRENT_LIST_DIR}/ZipHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkFolder.h
  ${CMAKE_CURRENT_LIST_DIR}/WorkFolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PdfHelper.h
  ${CMAKE_CURRENT_LIST_DIR}/PdfHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OfdHelper.h
  ${CMAKE_CURRENT_LIST_DIR}/OfdHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XpsHelper.h
  ${CMAKE_CURRENT_LIST_DIR}/XpsHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TiffHelper.h
  ${CMAKE_CURRENT_LIST_DIR}/TiffHelper.cpp)
target_link_libraries(scanapp_writers PUBLIC scanapp_imagefiles kovrel_imaging TIFF::TIFF)
set_target_properties(scanapp_writers PROPERTIES AUTOUIC OFF AUTORCC OFF)

# The save job: a save request's pages written in one of nine formats, with
# progress, cancel and the OCR engine run as a program.
add_library(scanapp_savejob STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SaveImageInfo.h
  ${CMAKE_CURRENT_LIST_DIR}/SaveJobCommon.h
  ${CMAKE_CURRENT_LIST_DIR}/SaveImgProcess.h
  ${CMAKE_CURRENT_LIST_DIR}/SaveImgProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StagedFile.h
  ${CMAKE_CURRENT_LIST_DIR}/StagedFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OcrOutput.cpp)
target_link_libraries(scanapp_savejob PUBLIC scanapp_writers scanapp_core PRIVATE TIFF::TIFF)
set_target_properties(scanapp_savejob PROPERTIES AUTOUIC OFF AUTORCC OFF)
