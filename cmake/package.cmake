# What a station receives: the executable, the station notes, the one image the
# executable accepts under its own name, and their SHA-256 sums, at the root of
# a ZIP (Windows) or a .tar.gz (Linux), since a station unpacks the package into
# a folder of its own.
install(TARGETS Tarvex_ZUT_KIMU RUNTIME DESTINATION .)
include(${CMAKE_CURRENT_LIST_DIR}/signing.cmake)
# The notes name the release this package serves: its image, version and
# SHA-256 fill their @RELEASE_...@ words.
get_filename_component(RELEASE_IMAGE "${TARVEX_RELEASE_IMAGE}" NAME)
set(RELEASE_VERSION "${TARVEX_FIRMWARE_VERSION}")
set(RELEASE_SHA256 "${TARVEX_RELEASE_SHA256}")
string(SUBSTRING "${TARVEX_RELEASE_SHA256}" 0 16 RELEASE_SHA256_16)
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
