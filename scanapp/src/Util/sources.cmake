target_link_libraries(scanapp_core PUBLIC kovrel_common_qt)

# Foundation sources of scanapp_core.
target_sources(scanapp_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AppPaths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BackTrace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileLocker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Logger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Translate.cpp
)

# Build identification: commit and time, stamped in when the build is configured.
find_package(Git QUIET)
set(KOVREL_BUILD_COMMIT "0000000")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}
    OUTPUT_VARIABLE kovrel_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE kovrel_git_rc)
  if(kovrel_git_rc EQUAL 0 AND kovrel_commit)
    set(KOVREL_BUILD_COMMIT "${kovrel_commit}")
  endif()
endif()
# A new configure of the same commit keeps the time already stamped, so the file
# stays as it is and nothing is rebuilt or relinked for it.
set(kovrel_build_info "${CMAKE_CURRENT_BINARY_DIR}/BuildInfo.cpp")
set(KOVREL_BUILD_TIME "")
if(EXISTS "${kovrel_build_info}")
  file(STRINGS "${kovrel_build_info}" kovrel_stamped_commit REGEX "g_BuildCommit")
  file(STRINGS "${kovrel_build_info}" kovrel_stamped_time REGEX "g_BuildTime")
  if(kovrel_stamped_commit MATCHES "\"${KOVREL_BUILD_COMMIT}\"" AND kovrel_stamped_time MATCHES "\"([^\"]+)\"")
    set(KOVREL_BUILD_TIME "${CMAKE_MATCH_1}")
  endif()
endif()
if(NOT KOVREL_BUILD_TIME)
  execute_process(COMMAND date "+%Y-%m-%d-%H:%M:%S-%Z"
    OUTPUT_VARIABLE KOVREL_BUILD_TIME OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildInfo.cpp.in ${kovrel_build_info} @ONLY)
target_sources(scanapp_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/BuildInfo.cpp)

# The crash report demangles frame names without the heap.
find_library(KOVREL_LIBIBERTY NAMES libiberty.a iberty REQUIRED)
target_link_libraries(scanapp_core PRIVATE ${KOVREL_LIBIBERTY})

# Page image files (BMP and JPEG reading, writing, measuring, thumbnails) and
# page processing: Qt Core/Gui, OpenCV and libjpeg, no widgets, so that the
# document writers and the scan receiver link it too. The readers and the JPEG
# conversion that the writers use (ImageFiles.cpp) need no OpenCV: a program of
# the writers alone then leaves OpenCV and its long tail of libraries unloaded,
# which takes most of such a program's start (the linker drops unused libraries).
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
find_package(JPEG REQUIRED)
set(SCANAPP_IMAGEFILES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ImageFiles.h
  ${CMAKE_CURRENT_LIST_DIR}/ImageFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GreyCopy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageProcessLog.h
  ${CMAKE_CURRENT_LIST_DIR}/ImageProcessUtils.h
  ${CMAKE_CURRENT_LIST_DIR}/ImageProcessUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PageImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PageMerge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PageEdits.cpp)
add_library(scanapp_imagefiles STATIC ${SCANAPP_IMAGEFILES_SOURCES})
target_include_directories(scanapp_imagefiles PUBLIC ${OpenCV_INCLUDE_DIRS})
target_link_libraries(scanapp_imagefiles PUBLIC scanapp_core ${OpenCV_LIBS} JPEG::JPEG)
# The BMP codec and file reader the page files are read and written with; the
# sanitizer tests build their sources into themselves with the page routines.
target_link_libraries(scanapp_core PUBLIC kovrel_imaging)
set(SCANAPP_BMP_CODEC_SOURCES "${CMAKE_SOURCE_DIR}/imaging/src/Bmp.cpp" "${CMAKE_SOURCE_DIR}/imaging/src/BmpFile.cpp")
