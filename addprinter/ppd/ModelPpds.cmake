# Writes the model PPD files of the printer model data: one file for every
# model the installer offers that has a PPD of its own, made from the print
# filters' PPD template.
#   cmake -DMODELS=<printer_models.ini> -DTEMPLATE=<ppd template> -DOUT=<folder> -DSTAMP=<file> -P ModelPpds.cmake
#
# What each file gets from the data:
#   make and model  the model's NickName ("Kovrel <M> Series PCL", or
#                   "Kovrel <M> Series" for a _Series.ppd file and the Morul
#                   family)
#   *ModelName      "Kovrel <M> Series" ("_" in <M> as a blank), also the
#                   short nickname by which the PDF filter finds its product
#   filters         PDF jobs go through kovrel-pdftopdf, then rastertokovrel;
#                   CUPS raster goes to rastertokovrel
#   PlatForm reason for a model outside the raster filter's model list: the
#                   command dialect it speaks
#   InstallableOptions group
#                   of the models that print with the file: comOption
#                   models get optional trays and a duplex unit the user
#                   sets; getComMethod models the units that method
#                   reports, each with the choices NotInstalled and Installed.
cmake_minimum_required(VERSION 3.22)
foreach(var MODELS TEMPLATE OUT STAMP)
  if(NOT ${var})
    message(FATAL_ERROR "ModelPpds.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(models_dir "${MODELS}" DIRECTORY)
include("${models_dir}/PrinterModels.cmake")
printer_models_read("${MODELS}")

# One PPD option of the InstallableOptions group.
function(installable_option var keyword text)
  set(choices "*${keyword} NotInstalled/Not Installed: \"\"\n*${keyword} Installed/Installed: \"\"\n")
  set(${var} "${${var}}*OpenUI *${keyword}/${text}: PickOne\n*OrderDependency: 10 AnySetup *${keyword}\n*Default${keyword}: NotInstalled\n${choices}*CloseUI: *${keyword}\n" PARENT_SCOPE)
endfunction()

set(unit_MultipurposeFeeder "Multipurpose Feeder")
set(unit_OptTray1 "Optional Tray 1")
set(unit_OptTray2 "Optional Tray 2")
set(unit_OptTray3 "Optional Tray 3")
set(unit_OptTray4 "Optional Tray 4")
set(unit_OutputFinisher "Output Finisher")
set(unit_Externallctin "External Input Unit")
set(unit_Externallctout "External Output Unit")
# The units each read-out method can report.
set(method_units_method_1 MultipurposeFeeder OptTray2 OptTray3)
set(method_units_method_2 OutputFinisher OptTray3 OptTray4 Externallctin Externallctout)
set(method_units_method_3 OptTray1 OptTray2)
set(method_units_method_4 OptTray1 OptTray2)
set(method_units_method_5 OptTray1 OptTray2)
set(method_units_method_6 OptTray1)

# The PPD owners by file name; the files are numbered in name order.
set(files "")
foreach(i RANGE ${PM_LAST})
  if(PM_${i}_OFFERED AND PM_${i}_OWNER EQUAL i)
    list(APPEND files "${PM_${i}_PPD_FILE}")
    string(MD5 key "${PM_${i}_PPD_FILE}")
    set(owner_${key} ${i})
  endif()
endforeach()
list(SORT files)

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
set(FILTERS "*cupsFilter: \"application/vnd.cups-raster 0 rastertokovrel\"
*cupsFilter: \"application/vnd.cups-pdf 0 rastertokovrel\"
*cupsPreFilter: \"application/vnd.cups-pdf 0 kovrel-pdftopdf\"")
set(PPD_NOTE "PPD of a printer model of the maker (example data, invented model).")
set(number 0)
foreach(file_name IN LISTS files)
  string(MD5 key "${file_name}")
  set(i ${owner_${key}})
  string(REGEX REPLACE "^Kovrel_(.+)_Series(_PCL)?\\.ppd$" "\\1" model "${file_name}")
  math(EXPR number "${number} + 1")
  string(LENGTH "000${number}" digits)
  math(EXPR from "${digits} - 4")
  string(SUBSTRING "000${number}" ${from} 4 pc_number)
  set(PCFILE "KV${pc_number}.PPD")
  set(PRODUCT "Kovrel ${model}")
  set(MODEL "${PM_${i}_MODEL}")
  set(NICKNAME "${PM_${i}_NICKNAME}")
  set(REASONS "")
  if(PM_${i}_rasterPlatform)
    set(REASONS "*cupsIPPReason PlatForm/PLATFORM_${PM_${i}_rasterPlatform}: \"\"")
  endif()
  # The installable options of every model that prints with this file.
  set(com FALSE)
  set(methods "")
  foreach(j RANGE ${PM_LAST})
    if(PM_${j}_OFFERED AND PM_${j}_OWNER EQUAL i)
      if(PM_${j}_comOption)
        set(com TRUE)
      endif()
      if(PM_${j}_getComMethod)
        list(APPEND methods ${PM_${j}_getComMethod})
      endif()
    endif()
  endforeach()
  set(units "")
  set(INSTALLABLE "")
  if(com)
    installable_option(INSTALLABLE OptTray1 "${unit_OptTray1}")
    installable_option(INSTALLABLE OptTray2 "${unit_OptTray2}")
    string(APPEND INSTALLABLE "*OpenUI *OptDuplex/Duplex Unit: Boolean\n*OrderDependency: 10 AnySetup *OptDuplex\n*DefaultOptDuplex: True\n*OptDuplex False/Not Installed: \"\"\n*OptDuplex True/Installed: \"\"\n*CloseUI: *OptDuplex\n")
  endif()
  foreach(method IN LISTS methods)
    foreach(unit IN LISTS method_units_${method})
      if(NOT unit IN_LIST units)
        list(APPEND units ${unit})
        installable_option(INSTALLABLE ${unit} "${unit_${unit}}")
      endif()
    endforeach()
  endforeach()
  if(INSTALLABLE)
    set(INSTALLABLE "*OpenGroup: InstallableOptions/Installable Options\n${INSTALLABLE}*CloseGroup: InstallableOptions\n\n")
  endif()
  configure_file("${TEMPLATE}" "${OUT}/${file_name}" @ONLY)
endforeach()
list(LENGTH files count)
file(WRITE "${STAMP}" "${count}\n")
