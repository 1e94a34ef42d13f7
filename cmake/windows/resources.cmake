# The version resource and the application manifest of the Windows executable,
# compiled by the toolchain's windres. Explorer's Details tab shows the file
# description, so it names the firmware release the tool serves.
enable_language(RC)

string(LENGTH "${TARVEX_RELEASE_SHA256}" sha256_length)
if(NOT TARVEX_RELEASE_SHA256 MATCHES "^[0-9a-f]+$" OR NOT sha256_length EQUAL 64)
  message(FATAL_ERROR "TARVEX_RELEASE_SHA256 is not 64 lower-case hex digits: ${TARVEX_RELEASE_SHA256}")
endif()
string(SUBSTRING "${TARVEX_RELEASE_SHA256}" 0 16 TARVEX_RELEASE_SHA256_PREFIX)

# FILEVERSION takes four numbers: "2" is 2,0,0,0.
set(version_numbers ${PROJECT_VERSION_MAJOR})
foreach(part IN ITEMS MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND version_numbers 0)
  else()
    list(APPEND version_numbers ${PROJECT_VERSION_${part}})
  endif()
endforeach()
list(JOIN version_numbers "," TARVEX_RC_VERSION_NUMBERS)
list(JOIN version_numbers "." TARVEX_RC_VERSION_TEXT)

# Texts go into .rc string literals, where a quote is doubled and a backslash escapes.
function(rc_string_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
rc_string_literal(TARVEX_RC_TOOL_VERSION "${PROJECT_VERSION}")
rc_string_literal(TARVEX_RC_FIRMWARE_VERSION "${TARVEX_FIRMWARE_VERSION}")
set(TARVEX_RC_DESCRIPTION
    "Personalização do firmware KIMU ${TARVEX_RC_FIRMWARE_VERSION}, SHA-256 ${TARVEX_RELEASE_SHA256_PREFIX}")

# The manifest sets no active code page: the report and the log stay Windows-1252.
set(TARVEX_EXE_NAME Tarvex_ZUT_KIMU.exe)
set(TARVEX_MANIFEST_FILE ${CMAKE_CURRENT_LIST_DIR}/Tarvex_ZUT_KIMU.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/resources.rc.in ${PROJECT_BINARY_DIR}/resources.rc @ONLY)
set_source_files_properties(${PROJECT_BINARY_DIR}/resources.rc PROPERTIES
  OBJECT_DEPENDS ${TARVEX_MANIFEST_FILE})

# A target of its own, so that the C++ targets' compiler options do not reach windres.
add_library(tarvex_resources OBJECT ${PROJECT_BINARY_DIR}/resources.rc)
target_link_libraries(Tarvex_ZUT_KIMU PRIVATE tarvex_resources)
