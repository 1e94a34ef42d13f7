# GoogleTest from Debian's source package, built by the same compiler as the
# tool, so that the native, MinGW and sanitizer builds all link it.
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

add_executable(tarvex_tests
  src/convert_test.cpp
  src/end_to_end_test.cpp
  src/platform_test.cpp
  src/string_list_test.cpp
  src/test_support.cpp
  src/text_test.cpp
  src/tool_main_test.cpp
  src/Unit_funcoesauxiliares_test.cpp
)
if(WIN32)
  target_sources(tarvex_tests PRIVATE src/fault_test-win32.cpp src/test_process-win32.cpp)
else()
  target_sources(tarvex_tests PRIVATE src/fault_test-posix.cpp src/test_process-posix.cpp)
endif()
target_link_libraries(tarvex_tests PRIVATE tarvex GTest::gtest_main)
add_dependencies(tarvex_tests Tarvex_ZUT_KIMU)

# Under Wine the tests see the build tree through drive Z:.
set(test_path_prefix "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(test_path_prefix "Z:")
endif()
target_compile_definitions(tarvex_tests PRIVATE
  TARVEX_TOOL_EXECUTABLE="${test_path_prefix}$<TARGET_FILE:Tarvex_ZUT_KIMU>"
  TARVEX_REFERENCE_RELEASE="${test_path_prefix}${PROJECT_SOURCE_DIR}/firmware/kimu-1.1.s"
)
find_package(Threads REQUIRED)
target_link_libraries(tarvex_tests PRIVATE Threads::Threads)
# A run that hangs fails its test instead of stalling the suite.
gtest_discover_tests(tarvex_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

add_test(NAME objcopy_reads_the_output
  COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/objcopy_check.sh ${PROJECT_SOURCE_DIR}/firmware/kimu-1.1.s
          $<TARGET_FILE:Tarvex_ZUT_KIMU> ${CMAKE_CROSSCOMPILING_EMULATOR})

if(WIN32)
  add_test(NAME resources_read_back
    COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/resource_check.sh $<TARGET_FILE:Tarvex_ZUT_KIMU>
            ${TARVEX_RC_VERSION_TEXT} ${TARVEX_FIRMWARE_VERSION} ${TARVEX_RELEASE_SHA256_PREFIX})
endif()
