# Capability profiles of the device families, in scanapp_core.
target_sources(scanapp_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BaseAbility.h
  ${CMAKE_CURRENT_LIST_DIR}/BaseAbility.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FamilyLists.h
  ${CMAKE_CURRENT_LIST_DIR}/DefaultTemplates.h
  ${CMAKE_CURRENT_LIST_DIR}/DefaultTemplates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ability_A3.h
  ${CMAKE_CURRENT_LIST_DIR}/Ability_A3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ability_Velmar.h
  ${CMAKE_CURRENT_LIST_DIR}/Ability_Velmar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ability_Tovik.h
  ${CMAKE_CURRENT_LIST_DIR}/Ability_Tovik.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ability_Fendal.h
  ${CMAKE_CURRENT_LIST_DIR}/Ability_Fendal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ability_Quorvane.h
  ${CMAKE_CURRENT_LIST_DIR}/Ability_Quorvane.cpp
)
