# GoogleTest as installed, where the build is for this machine; a cross build
# (MinGW) builds it from Debian's source package with its own compiler.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest CONFIG)
endif()
if(NOT GTest_FOUND)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
include(GoogleTest)

# Under Wine the tests see the build tree through drive Z:.
set(test_path_prefix "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(test_path_prefix "Z:")
endif()

# The image check's differential test compares the run-time engine with the
# catalogue's python3-crcmod over inputs the generated header holds.
set(image_check_vectors_script ${PROJECT_SOURCE_DIR}/tests/image_check_vectors.py)
tarvex_python_with(crcmod crcmod_python)
if(crcmod_python STREQUAL "")
  message(FATAL_ERROR " The tests' image check vectors need python3-crcmod, which neither "
                      "${Python3_EXECUTABLE} nor /usr/bin/python3 imports: run "
                      "scripts/install-dependencies.sh, or configure with -DBUILD_TESTING=OFF.")
endif()
# Usage: tarvex_test_header(<interpreter> <script> <header> [argument...]):
# runs the script at configure, the header's path its last argument.
function(tarvex_test_header python script header)
  execute_process(
    COMMAND "${python}" "${script}" ${ARGN} "${TARVEX_GENERATED_DIR}/${header}"
    RESULT_VARIABLE header_result
    ERROR_VARIABLE header_error
    ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT header_result EQUAL 0)
    message(FATAL_ERROR " ${script}: ${header_error}")
  endif()
endfunction()
tarvex_test_header("${crcmod_python}" "${image_check_vectors_script}" image_check_vectors.h)
# The end-to-end tests expect the image check's value in an output from what
# the catalogue computes for the release served, under configure's own
# interpreter, which computed that check already.
set(release_check_bits_script ${PROJECT_SOURCE_DIR}/tests/release_check_bits.py)
tarvex_test_header("${TARVEX_PYTHON}" "${release_check_bits_script}" release_check_bits.h
                   "${TARVEX_RELEASE}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${image_check_vectors_script}"
  "${release_check_bits_script}" "${PROJECT_SOURCE_DIR}/cmake/check_catalogue.py")

# The product's unit tests, and the run's rules in process over a fake system.
add_executable(tarvex_tests
  src/convert_test.cpp
  src/fake_system.cpp
  src/image_check_test.cpp
  src/installation_test.cpp
  src/platform_test.cpp
  src/sha256_test.cpp
  src/string_list_test.cpp
  src/test_support.cpp
  src/text_test.cpp
  src/tool_main_run_test.cpp
  src/tool_main_test.cpp
  src/Unit_funcoesauxiliares_test.cpp
  src/windows_names_test.cpp
)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  target_sources(tarvex_tests PRIVATE src/retry_test-win32.cpp)
endif()
target_link_libraries(tarvex_tests PRIVATE tarvex GTest::gtest_main)
target_compile_definitions(tarvex_tests PRIVATE
  TARVEX_REFERENCE_RELEASE="${test_path_prefix}${TARVEX_RELEASE_IMAGE}"
  TARVEX_CPU_INFO="${test_path_prefix}/proc/cpuinfo")
gtest_discover_tests(tarvex_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

# The built tool as its own process: what only a real process and a real
# operating system can show.
add_executable(tarvex_end_to_end_tests src/test_support.cpp tests/end_to_end_test.cpp
                                       tests/station_recipe_test.cpp)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  target_sources(tarvex_end_to_end_tests PRIVATE tests/abandoned_lock_test-win32.cpp
                                                 tests/caller_lock-win32.cpp
                                                 tests/fault_test-win32.cpp
                                                 tests/test_process-win32.cpp)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_sources(tarvex_end_to_end_tests PRIVATE tests/caller_lock-linux.cpp
                                                 tests/device_test-linux.cpp
                                                 tests/fault_test-linux.cpp
                                                 tests/held_log_test-linux.cpp
                                                 tests/save_test-linux.cpp
                                                 tests/test_process-linux.cpp)
endif()
find_package(Threads REQUIRED)
target_link_libraries(tarvex_end_to_end_tests PRIVATE tarvex GTest::gtest_main Threads::Threads)
add_dependencies(tarvex_end_to_end_tests Tarvex_ZUT_KIMU)
target_compile_definitions(tarvex_end_to_end_tests PRIVATE
  TARVEX_TOOL_EXECUTABLE="${test_path_prefix}$<TARGET_FILE:Tarvex_ZUT_KIMU>"
  TARVEX_REFERENCE_RELEASE="${test_path_prefix}${TARVEX_RELEASE_IMAGE}")
# A run that hangs fails its test instead of stalling the suite.
gtest_discover_tests(tarvex_end_to_end_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

# With the check a run refreshes, which the objcopy check computes apart.
set(objcopy_image_check "")
if(NOT TARVEX_IMAGE_CHECK_ALGORITHM STREQUAL "")
  set(objcopy_image_check --image-check ${TARVEX_IMAGE_CHECK_ALGORITHM} ${TARVEX_IMAGE_CHECK_FROM}
      ${TARVEX_IMAGE_CHECK_TO} ${TARVEX_IMAGE_CHECK_AT} ${TARVEX_IMAGE_CHECK_BYTE_ORDER}
      ${TARVEX_IMAGE_CHECK_FILL})
endif()
add_test(NAME objcopy_reads_the_output
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/objcopy_check.sh ${objcopy_image_check}
          ${TARVEX_RELEASE_IMAGE} ${TARVEX_SERIAL_ADDRESS} ${TARVEX_TIMER_ADDRESS}
          $<TARGET_FILE:Tarvex_ZUT_KIMU> ${CMAKE_CROSSCOMPILING_EMULATOR})

if(WIN32)
  # Takes the installation's mutex and dies holding it, for the abandoned-lock test.
  add_executable(lock_holder tests/lock_holder-win32.cpp)
  target_link_libraries(lock_holder PRIVATE tarvex_warnings)
  target_link_options(lock_holder PRIVATE -static)
  add_dependencies(tarvex_end_to_end_tests lock_holder)
  target_compile_definitions(tarvex_end_to_end_tests PRIVATE
    TARVEX_LOCK_HOLDER="${test_path_prefix}$<TARGET_FILE:lock_holder>")

  add_test(NAME imports_are_known_dlls
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/imports_check.sh ${CMAKE_OBJDUMP}
            $<TARGET_FILE:Tarvex_ZUT_KIMU>)
  add_test(NAME resources_read_back
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/resource_check.sh $<TARGET_FILE:Tarvex_ZUT_KIMU>
            ${TARVEX_RC_VERSION_TEXT} ${TARVEX_FIRMWARE_VERSION} ${TARVEX_RELEASE_SHA256_PREFIX})
endif()
