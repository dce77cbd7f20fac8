# Helpers shared by every folder's CMakeLists.txt.

# korvel_library(NAME <target> [GUI] [LINKS ...]): a static library from every .cpp/.ui of the
# calling folder. A GUI library is skipped (and its target not defined) when KORVEL_GUI is off.
function(korvel_library)
  cmake_parse_arguments(K "GUI" "NAME" "LINKS" ${ARGN})
  if(K_GUI AND NOT KORVEL_GUI)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
                                   ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  add_library(${K_NAME} STATIC ${srcs})
  target_include_directories(${K_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${K_NAME} PUBLIC ${K_LINKS})
  target_compile_options(${K_NAME} PRIVATE -Wall -Wextra)
  if(K_GUI)
    set_target_properties(${K_NAME} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
  else()
    set_target_properties(${K_NAME} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# korvel_subdirs(): add every direct subfolder that has a CMakeLists.txt, in name order.
function(korvel_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
