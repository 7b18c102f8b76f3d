# The printer model data (printer_models.ini beside this file) and the
# tables made from it.
#
# Included from a CMakeLists.txt it defines
#   kovrel_model_table(<kind> <output>)
# which makes <output> at build time; <kind> is device_table (the
# installer's device table), product_rows (the PDF filter's product rows)
# or model_list (the raster filter's model list). The model PPDs are made
# by addprinter/ppd/ModelPpds.cmake, which reads the data through
# printer_models_read() below.
#
# Run as a script it writes one table:
#   cmake -DMODELS=<data file> -DKIND=<kind> -DOUT=<file> -P PrinterModels.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.22)
endif()

set(KOVREL_PRINTER_MODELS "${CMAKE_CURRENT_LIST_DIR}/printer_models.ini")
set(KOVREL_PRINTER_MODELS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# The model PPDs' folder on an installed system.
set(PM_PPD_FOLDER "/usr/share/cups/model/kovrel/")

function(kovrel_model_table kind output)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DMODELS=${KOVREL_PRINTER_MODELS} -DKIND=${kind} -DOUT=${output}
      -P ${KOVREL_PRINTER_MODELS_SCRIPT}
    DEPENDS ${KOVREL_PRINTER_MODELS} ${KOVREL_PRINTER_MODELS_SCRIPT}
    COMMENT "Printer model data: ${kind}")
endfunction()

# Stops the build with a message about the data file.
macro(pm_fail message)
  message(FATAL_ERROR "${PM_FILE}: ${message}")
endmacro()

# Reads the data file `file`. Sets PM_COUNT and, for every section i (0 ..
# PM_COUNT - 1, in file order), PM_<i>_<key> for its keys and these derived
# values:
#   CODE            the section's model code
#   MODEL           "Kovrel <code> Series" ("_" as a blank): the PPD's model
#                   name and short nickname, the product row's nickname
#   OFFERED         TRUE when the installer offers the model
#   OWNER           index of the section whose PPD the model prints with
#                   (its own index for a model with a PPD of its own)
#   PPD_FILE        file name of that PPD
#   NICKNAME        the PPD's make and model
#   PRODUCT_NAME    the installer's product name
#   REPORTS         the model name as the device reports it
#   ID_MFG ID_MDL ID_CLS ID_DES   device id fragments of the product row
#   PROJECT SERIES TONER CAPS     the product row's values
macro(printer_models_read file)
  set(PM_FILE "${file}")
  # Lines as a list: ";" and brackets would split or join list items, so
  # they travel as place-holders (a value may not hold ";").
  file(READ "${file}" pm_text)
  string(REPLACE ";" "<semicolon>" pm_text "${pm_text}")
  string(REPLACE "[" "<open>" pm_text "${pm_text}")
  string(REPLACE "]" "<close>" pm_text "${pm_text}")
  string(REPLACE "\n" ";" pm_lines "${pm_text}")
  set(PM_COUNT 0)
  set(pm_at -1)
  set(pm_line_no 0)
  set(pm_keys item family status reports pid ppd ppdFile comOption getComMethod rasterGroup rasterPlatform product)
  foreach(pm_line IN LISTS pm_lines)
    math(EXPR pm_line_no "${pm_line_no} + 1")
    string(STRIP "${pm_line}" pm_line)
    string(REPLACE "<open>" "[" pm_line "${pm_line}")
    string(REPLACE "<close>" "]" pm_line "${pm_line}")
    if(pm_line STREQUAL "" OR pm_line MATCHES "^#")
      continue()
    elseif(pm_line MATCHES "^\\[([^]]+)\\]$")
      set(pm_code "${CMAKE_MATCH_1}")
      if(NOT pm_code MATCHES "^[A-Za-z0-9][A-Za-z0-9 _-]*$")
        pm_fail("line ${pm_line_no}: model code \"${pm_code}\" is not letters, digits, blanks, \"-\" and \"_\"")
      endif()
      string(MD5 pm_hash "${pm_code}")
      if(DEFINED PM_INDEX_${pm_hash})
        pm_fail("line ${pm_line_no}: model ${pm_code} appears twice")
      endif()
      set(pm_at ${PM_COUNT})
      math(EXPR PM_COUNT "${PM_COUNT} + 1")
      set(PM_INDEX_${pm_hash} ${pm_at})
      set(PM_${pm_at}_CODE "${pm_code}")
      foreach(pm_key IN LISTS pm_keys)
        set(PM_${pm_at}_${pm_key} "")
      endforeach()
    elseif(pm_line MATCHES "^([A-Za-z]+)[ \t]*=[ \t]*(.*)$")
      set(pm_key "${CMAKE_MATCH_1}")
      set(pm_value "${CMAKE_MATCH_2}")
      if(pm_at LESS 0)
        pm_fail("line ${pm_line_no}: a key before the first section")
      endif()
      if(NOT pm_key IN_LIST pm_keys)
        pm_fail("line ${pm_line_no}: unknown key ${pm_key}")
      endif()
      if(NOT PM_${pm_at}_${pm_key} STREQUAL "")
        pm_fail("line ${pm_line_no}: ${pm_key} given twice for ${PM_${pm_at}_CODE}")
      endif()
      if(pm_value STREQUAL "" OR pm_value MATCHES "[\"\\\\]|<semicolon>")
        pm_fail("line ${pm_line_no}: the value of ${pm_key} is empty or holds a quote, backslash or \";\"")
      endif()
      set(PM_${pm_at}_${pm_key} "${pm_value}")
    else()
      pm_fail("line ${pm_line_no}: neither a section, a key nor a comment: ${pm_line}")
    endif()
  endforeach()
  if(PM_COUNT EQUAL 0)
    pm_fail("no model")
  endif()
  math(EXPR PM_LAST "${PM_COUNT} - 1")

  # Checks and derived values of every section.
  set(pm_items "")
  foreach(i RANGE ${PM_LAST})
    set(pm_code "${PM_${i}_CODE}")
    string(REPLACE "_" " " pm_blanks "${pm_code}")
    set(PM_${i}_MODEL "Kovrel ${pm_blanks} Series")
    set(PM_${i}_OWNER ${i})
    if(PM_${i}_item STREQUAL "")
      set(PM_${i}_OFFERED FALSE)
      foreach(pm_key family status reports pid ppd ppdFile comOption getComMethod rasterGroup rasterPlatform)
        if(NOT PM_${i}_${pm_key} STREQUAL "")
          pm_fail("${pm_code}: ${pm_key} belongs to a model the installer offers (one with an item)")
        endif()
      endforeach()
      set(PM_${i}_ID_MFG "MFG:Kovrel;")
      set(PM_${i}_ID_MDL "MDL:${PM_${i}_MODEL};")
      set(PM_${i}_ID_DES "")
    else()
      set(PM_${i}_OFFERED TRUE)
      if(NOT PM_${i}_item MATCHES "^(0|[1-9][0-9]*)$")
        pm_fail("${pm_code}: item ${PM_${i}_item} is not a number")
      endif()
      if(PM_${i}_item IN_LIST pm_items)
        pm_fail("${pm_code}: item ${PM_${i}_item} is given to two models")
      endif()
      list(APPEND pm_items ${PM_${i}_item})
      if(NOT PM_${i}_family MATCHES "^(Alder|Vesk|Morul)$")
        pm_fail("${pm_code}: family must be Alder, Vesk or Morul")
      endif()
      if(NOT PM_${i}_status MATCHES "^(released|in test|withdrawn)$")
        pm_fail("${pm_code}: status must be released, in test or withdrawn")
      endif()
      if(NOT PM_${i}_pid MATCHES "^0x[0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
        pm_fail("${pm_code}: pid must be 0x and four lower-case hex digits")
      endif()
      if(NOT PM_${i}_comOption STREQUAL "" AND NOT PM_${i}_comOption STREQUAL "true")
        pm_fail("${pm_code}: comOption can only be true")
      endif()
      if(NOT PM_${i}_getComMethod STREQUAL "" AND NOT PM_${i}_getComMethod MATCHES "^method_[1-6]$")
        pm_fail("${pm_code}: getComMethod must be method_1 .. method_6")
      endif()
      if(PM_${i}_comOption AND PM_${i}_getComMethod)
        pm_fail("${pm_code}: comOption and getComMethod exclude each other")
      endif()
      set(pm_reports "${PM_${i}_reports}")
      if(pm_reports STREQUAL "")
        set(pm_reports "${pm_code}")
      endif()
      set(PM_${i}_REPORTS "${pm_reports}")
      if(PM_${i}_family STREQUAL "Alder")
        set(PM_${i}_PRODUCT_NAME "Kovrel ${pm_reports}")
        set(PM_${i}_ID_MFG "MFG:Kovrel;")
        set(PM_${i}_ID_MDL "MDL:${pm_reports};")
        set(PM_${i}_ID_DES "")
      elseif(PM_${i}_family STREQUAL "Vesk")
        if(pm_reports MATCHES "^Kovrel")
          set(PM_${i}_PRODUCT_NAME "${pm_reports}")
        else()
          set(PM_${i}_PRODUCT_NAME "Kovrel ${pm_reports}")
        endif()
        set(PM_${i}_ID_MFG "MANUFACTURER:Kovrel;")
        set(PM_${i}_ID_MDL "")
        set(PM_${i}_ID_DES "DES:${pm_reports};")
      else()
        set(PM_${i}_PRODUCT_NAME "Kovrel ${pm_reports} series")
        set(PM_${i}_ID_MFG "MANUFACTURER:Kovrel;")
        set(PM_${i}_ID_MDL "MODEL:${pm_reports},")
        set(PM_${i}_ID_DES "")
      endif()
    endif()
    set(PM_${i}_ID_CLS "CLS:PRINTER;")

    if(NOT PM_${i}_product MATCHES "^(project_[a-z0-9_]+) (model_[a-z0-9_]+) (toner_[a-z0-9_]+) (0x[0-9A-Fa-f][0-9A-Fa-f])$")
      pm_fail("${pm_code}: product must be a project, a model series, a toner series and 0x with two hex digits")
    endif()
    set(PM_${i}_PROJECT "${CMAKE_MATCH_1}")
    set(PM_${i}_SERIES "${CMAKE_MATCH_2}")
    set(PM_${i}_TONER "${CMAKE_MATCH_3}")
    set(PM_${i}_CAPS "${CMAKE_MATCH_4}")
  endforeach()

  # PPDs: the owners' files and make and model texts, then the models that
  # print with another's PPD.
  foreach(i RANGE ${PM_LAST})
    if(NOT PM_${i}_OFFERED OR NOT PM_${i}_ppd STREQUAL "")
      continue()
    endif()
    set(pm_code "${PM_${i}_CODE}")
    if(PM_${i}_rasterGroup STREQUAL "" AND PM_${i}_rasterPlatform STREQUAL ""
       OR NOT PM_${i}_rasterGroup STREQUAL "" AND NOT PM_${i}_rasterPlatform STREQUAL "")
      pm_fail("${pm_code}: a model with a PPD of its own needs exactly one of rasterGroup and rasterPlatform")
    endif()
    if(NOT PM_${i}_rasterGroup STREQUAL "" AND NOT PM_${i}_rasterGroup MATCHES "^(C|C-MFP|Z|M)$")
      pm_fail("${pm_code}: rasterGroup must be C, C-MFP, Z or M")
    endif()
    if(NOT PM_${i}_rasterPlatform STREQUAL "" AND NOT PM_${i}_rasterPlatform MATCHES "^(C|Z|M)$")
      pm_fail("${pm_code}: rasterPlatform must be C, Z or M")
    endif()
    set(pm_file "${PM_${i}_ppdFile}")
    if(pm_file STREQUAL "" AND PM_${i}_family STREQUAL "Morul")
      set(pm_file "Kovrel_${pm_code}_Series.ppd")
    elseif(pm_file STREQUAL "")
      set(pm_file "Kovrel_${pm_code}_Series_PCL.ppd")
    endif()
    if(pm_file MATCHES "^Kovrel_(.+)_Series_PCL\\.ppd$" AND NOT PM_${i}_family STREQUAL "Morul")
      set(PM_${i}_NICKNAME "Kovrel ${CMAKE_MATCH_1} Series PCL")
    elseif(pm_file MATCHES "^Kovrel_(.+)_Series(_PCL)?\\.ppd$")
      set(PM_${i}_NICKNAME "Kovrel ${CMAKE_MATCH_1} Series")
    else()
      pm_fail("${pm_code}: PPD file name ${pm_file} is not Kovrel_<model>_Series.ppd or Kovrel_<model>_Series_PCL.ppd")
    endif()
    set(PM_${i}_PPD_FILE "${pm_file}")
  endforeach()
  foreach(i RANGE ${PM_LAST})
    if(NOT PM_${i}_OFFERED OR PM_${i}_ppd STREQUAL "")
      continue()
    endif()
    set(pm_code "${PM_${i}_CODE}")
    foreach(pm_key ppdFile rasterGroup rasterPlatform)
      if(NOT PM_${i}_${pm_key} STREQUAL "")
        pm_fail("${pm_code}: ${pm_key} belongs to the model whose PPD it prints with")
      endif()
    endforeach()
    string(MD5 pm_hash "${PM_${i}_ppd}")
    if(NOT DEFINED PM_INDEX_${pm_hash})
      pm_fail("${pm_code}: ppd names the unknown model ${PM_${i}_ppd}")
    endif()
    set(pm_owner ${PM_INDEX_${pm_hash}})
    if(NOT PM_${pm_owner}_OFFERED OR NOT PM_${pm_owner}_ppd STREQUAL "")
      pm_fail("${pm_code}: ppd names ${PM_${i}_ppd}, which has no PPD of its own")
    endif()
    set(PM_${i}_OWNER ${pm_owner})
    set(PM_${i}_PPD_FILE "${PM_${pm_owner}_PPD_FILE}")
    set(PM_${i}_NICKNAME "${PM_${pm_owner}_NICKNAME}")
  endforeach()
endmacro()

# The installer's device table: UTF-8 with a byte-order mark, a comment
# block that documents the keys, then one group per offered model in item
# order, each after a comment line with its project and release status.
# No comment holds "=" or ";" (the INI reader skips such lines only so).
function(pm_write_device_table out)
  set(text "# Device table of the printer installer: one group per supported printer model.
# Made at build time from the printer model data (driver/models/printer_models.ini).
# Keys of a group
#   productName   the product name the installer shows and matches
#   manufacturer  the maker of the model
#   modelName     the model name as the device reports it (USB device name, or in SNMP data MDL, DES or MODEL)
#   vid           USB vendor id, 0x and four lower-case hex digits
#   pid           USB product id, 0x and four lower-case hex digits
#   ppdPath       the PPD file of the model's print queue
#   comOption     true when the completion page offers the installable options
#   getComMethod  how the installable options are read from the device
#     method_1  by an ACL command over the printer command channel
#     method_2  from the dynamic information (USB endpoint 0, network fixed SNMPv3)
#     method_3  from the static information (USB endpoint 0, network SNMP versions 1 and 3, not fixed)
#     method_4  from the static information (USB endpoint 0, network fixed SNMPv3)
#     method_5  from the static information (USB endpoint 0, network fixed SNMP versions 1 and 3)
#   fixed means that the device's SNMP settings cannot be changed on its web page
#   The models below are invented examples, not real products.
")
  set(order "")
  foreach(i RANGE ${PM_LAST})
    if(PM_${i}_OFFERED)
      list(APPEND order "${PM_${i}_item}:${i}")
    endif()
  endforeach()
  list(SORT order COMPARE NATURAL)
  foreach(entry IN LISTS order)
    string(REGEX REPLACE "^.*:" "" i "${entry}")
    set(item "${PM_${i}_item}")
    if(item LESS 10)
      set(item2 "0${item}")
    else()
      set(item2 "${item}")
    endif()
    string(APPEND text "
# project ${PM_${i}_family}-${item2} ${PM_${i}_status}
[Item${item}]
productName=${PM_${i}_PRODUCT_NAME}
manufacturer=Kovrel
modelName=${PM_${i}_REPORTS}
vid=0x7d5c
pid=${PM_${i}_pid}
ppdPath=${PM_PPD_FOLDER}${PM_${i}_PPD_FILE}
")
    if(PM_${i}_comOption)
      string(APPEND text "comOption=true\n")
    endif()
    if(PM_${i}_getComMethod)
      string(APPEND text "getComMethod=${PM_${i}_getComMethod}\n")
    endif()
  endforeach()
  string(ASCII 239 bom1)
  string(ASCII 187 bom2)
  string(ASCII 191 bom3)
  file(WRITE "${out}.part" "${bom1}${bom2}${bom3}${text}")
  file(RENAME "${out}.part" "${out}")
endfunction()

# The PDF filter's product rows, one initialiser per section in file order.
function(pm_write_product_rows out)
  set(text "// The PDF filter's product rows, made at build time from the printer model\n// data (driver/models/printer_models.ini).\n")
  foreach(i RANGE ${PM_LAST})
    string(APPEND text "{\"${PM_${i}_MODEL}\", \"${PM_${i}_ID_MFG}\", \"${PM_${i}_ID_MDL}\", \"${PM_${i}_ID_CLS}\", "
      "\"${PM_${i}_ID_DES}\", \"\", \"\", ${PM_${i}_PROJECT}, ${PM_${i}_SERIES}, ${PM_${i}_TONER}, ${PM_${i}_CAPS}},\n")
  endforeach()
  file(WRITE "${out}.part" "${text}")
  file(RENAME "${out}.part" "${out}")
endfunction()

# The raster filter's model list: the PPD model names of the sections with
# rasterGroup, group by group.
function(pm_write_model_list out)
  set(text "// The raster filter's model list, made at build time from the printer model\n// data (driver/models/printer_models.ini).\n")
  foreach(group C C-MFP Z M)
    if(group STREQUAL "C")
      set(name GROUP_C_PRINTER)
    elseif(group STREQUAL "C-MFP")
      set(name GROUP_C_MFP)
    else()
      set(name GROUP_${group})
    endif()
    foreach(i RANGE ${PM_LAST})
      if(PM_${i}_rasterGroup STREQUAL group)
        string(APPEND text "{\"${PM_${i}_MODEL}\", ${name}},\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE "${out}.part" "${text}")
  file(RENAME "${out}.part" "${out}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(var MODELS KIND OUT)
    if(NOT ${var})
      message(FATAL_ERROR "PrinterModels.cmake needs -D${var}=...")
    endif()
  endforeach()
  printer_models_read("${MODELS}")
  if(KIND STREQUAL "device_table")
    pm_write_device_table("${OUT}")
  elseif(KIND STREQUAL "product_rows")
    pm_write_product_rows("${OUT}")
  elseif(KIND STREQUAL "model_list")
    pm_write_model_list("${OUT}")
  else()
    message(FATAL_ERROR "PrinterModels.cmake: unknown table kind ${KIND}")
  endif()
endif()
