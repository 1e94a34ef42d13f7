# The release this build serves comes from its JSON description: the script
# checks the description and its image, and derives the header the tool compiles
# in and the variables the rest of the build uses.
set(TARVEX_RELEASE ${PROJECT_SOURCE_DIR}/firmware/release.json CACHE FILEPATH
    "JSON description of the firmware release the tool serves")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The first interpreter that imports the module, or "": the python3 first on
# PATH may lack Debian's packages, which /usr/bin/python3 has.
function(tarvex_python_with module result)
  foreach(candidate IN ITEMS "${Python3_EXECUTABLE}" /usr/bin/python3)
    execute_process(COMMAND "${candidate}" -c "import ${module}"
                    RESULT_VARIABLE import_result OUTPUT_QUIET ERROR_QUIET)
    if(import_result EQUAL 0)
      set(${result} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()
# A description naming an ELF is read with pyelftools, and an image check is
# computed with crcmod: the script runs under the first interpreter that has
# both, else the first that has pyelftools, since the python3 first on PATH may
# lack Debian's packages. A description that needs a package the interpreter
# lacks is refused with the package to install.
set(TARVEX_PYTHON "")
foreach(modules IN ITEMS "elftools, crcmod" "elftools")
  foreach(candidate IN ITEMS "${Python3_EXECUTABLE}" /usr/bin/python3)
    if(TARVEX_PYTHON STREQUAL "")
      execute_process(COMMAND "${candidate}" -c "import ${modules}"
                      RESULT_VARIABLE import_result OUTPUT_QUIET ERROR_QUIET)
      if(import_result EQUAL 0)
        set(TARVEX_PYTHON "${candidate}")
      endif()
    endif()
  endforeach()
endforeach()
if(TARVEX_PYTHON STREQUAL "")
  set(TARVEX_PYTHON "${Python3_EXECUTABLE}")
endif()

set(TARVEX_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(release_description_script ${CMAKE_CURRENT_LIST_DIR}/release_description.py)
# The script and the modules it imports, all in this folder.
file(GLOB release_description_modules ${CMAKE_CURRENT_LIST_DIR}/*.py)
execute_process(
  COMMAND "${TARVEX_PYTHON}" "${release_description_script}" "${TARVEX_RELEASE}"
          "${TARVEX_GENERATED_DIR}/release.h" "${TARVEX_GENERATED_DIR}/release.cmake"
  RESULT_VARIABLE release_result
  OUTPUT_VARIABLE release_summary
  ERROR_VARIABLE release_error
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_STRIP_TRAILING_WHITESPACE)
# Editing the description, its image or the scripts derives everything again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${TARVEX_RELEASE}" ${release_description_modules})
if(NOT release_result EQUAL 0)
  if(release_error STREQUAL "")
    set(release_error "${release_description_script} failed: ${release_result}")
  endif()
  # A leading space keeps CMake from wrapping the line: the message stays whole.
  message(FATAL_ERROR " ${release_error}")
endif()
# A release the build serves may still carry a warning worth the engineer's eye.
if(NOT release_error STREQUAL "")
  message(WARNING " ${release_error}")
endif()
include("${TARVEX_GENERATED_DIR}/release.cmake")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARVEX_RELEASE_IMAGE}")
if(NOT TARVEX_RELEASE_ELF STREQUAL "")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARVEX_RELEASE_ELF}")
endif()

# One message a line; a semicolon inside a line stays in it.
string(REPLACE ";" "\\;" release_summary_lines "${release_summary}")
string(REPLACE "\n" ";" release_summary_lines "${release_summary_lines}")
foreach(line IN LISTS release_summary_lines)
  message(STATUS "${line}")
endforeach()
