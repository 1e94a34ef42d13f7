# What a station receives: the executable, the station notes, the one image the
# executable accepts under its own name, and their SHA-256 sums, at the root of
# a ZIP (Windows) or a .tar.gz (Linux), since a station unpacks the package into
# a folder of its own.
install(TARGETS Tarvex_ZUT_KIMU RUNTIME DESTINATION .)
include(${CMAKE_CURRENT_LIST_DIR}/signing.cmake)
# The notes name the release this package serves, and where its six bytes (and
# any image check's value) lie, so that a station can check an output itself:
# its @RELEASE_...@ words.
get_filename_component(RELEASE_IMAGE "${TARVEX_RELEASE_IMAGE}" NAME)
set(RELEASE_VERSION "${TARVEX_FIRMWARE_VERSION}")
set(RELEASE_SHA256 "${TARVEX_RELEASE_SHA256}")
string(SUBSTRING "${TARVEX_RELEASE_SHA256}" 0 16 RELEASE_SHA256_16)
set(RELEASE_RECORD_LINE "${TARVEX_PARAMETER_RECORD_LINE}")
set(RELEASE_SERIAL_CHARACTERS "${TARVEX_SERIAL_CHARACTERS}")
set(RELEASE_TIMER_CHARACTERS "${TARVEX_TIMER_CHARACTERS}")
set(RELEASE_SAMPLE "${TARVEX_RELEASE_SAMPLE}")
# Usage: release_addresses(<variable> <first address> <byte count>): "0x8748-0x874B".
function(release_addresses variable first count)
  math(EXPR last "${first} + ${count} - 1")
  set(range "")
  foreach(address IN ITEMS ${first} ${last})
    math(EXPR hex "${address}" OUTPUT_FORMAT HEXADECIMAL)
    string(TOUPPER "${hex}" hex)
    string(REPLACE "0X" "0x" hex "${hex}")
    list(APPEND range "${hex}")
  endforeach()
  list(JOIN range "-" range)
  set(${variable} "${range}" PARENT_SCOPE)
endfunction()
release_addresses(RELEASE_SERIAL_ADDRESSES "${TARVEX_SERIAL_ADDRESS}" 4)
release_addresses(RELEASE_TIMER_ADDRESSES "${TARVEX_TIMER_ADDRESS}" 2)
# Where a run refreshes an image check, the notes' intro names its value too,
# and one more item of the list says where it lies and how a station computes
# it; both are empty otherwise, so that the notes say nothing of a check.
set(RELEASE_CHECK_VALUE "")
set(RELEASE_CHECK_ITEM "")
if(NOT TARVEX_IMAGE_CHECK_ALGORITHM STREQUAL "")
  math(EXPR check_bytes "${TARVEX_IMAGE_CHECK_TO} - ${TARVEX_IMAGE_CHECK_FROM}")
  release_addresses(check_range "${TARVEX_IMAGE_CHECK_FROM}" ${check_bytes})
  set(RELEASE_CHECK_VALUE " and the image check's value")
  set(RELEASE_CHECK_ITEM "\n- in line ${TARVEX_IMAGE_CHECK_LINE}, characters \
${TARVEX_IMAGE_CHECK_CHARACTERS}, the value of the firmware's check over its image, which \
changes with each device: ${TARVEX_IMAGE_CHECK_ALGORITHM} over load addresses ${check_range} \
(${TARVEX_IMAGE_CHECK_FILL} where no record loads a byte), stored \
${TARVEX_IMAGE_CHECK_BYTE_ORDER}-endian; serial 1234 and timer 400 give \
${TARVEX_IMAGE_CHECK_SAMPLE}. That line's last two characters are its checksum, as above.")
endif()
configure_file(${PROJECT_SOURCE_DIR}/docs/station-notes.md ${PROJECT_BINARY_DIR}/station-notes.md
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/station-notes.md "${TARVEX_RELEASE_IMAGE}" DESTINATION .)
install(CODE "set(release_image_name [==[${RELEASE_IMAGE}]==])")
install(CODE [[
  set(package_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(sums "")
  foreach(name IN ITEMS "$<TARGET_FILE_NAME:Tarvex_ZUT_KIMU>" station-notes.md
          "${release_image_name}")
    file(SHA256 "${package_root}/${name}" sum)
    string(APPEND sums "${sum}  ${name}\n")
  endforeach()
  file(WRITE "${package_root}/SHA256SUMS" "${sums}")
]])

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(package_system windows)
else()
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" package_system)
endif()
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" package_processor)
if(package_processor STREQUAL "amd64")
  set(package_processor x86_64)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The release's SHA-256 beside its version: two images of one version never
# share a package name.
string(SUBSTRING "${TARVEX_RELEASE_SHA256}" 0 8 package_release_sha256)
set(CPACK_PACKAGE_FILE_NAME
    "${PROJECT_NAME}-${PROJECT_VERSION}-fw${TARVEX_FIRMWARE_VERSION}-${package_release_sha256}-${package_system}-${package_processor}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Run by cpack itself, so that the archive's times are those of the commit packaged.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-source-date-epoch.cmake)
set(CPACK_TARVEX_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
