# Optional Authenticode signature of the Windows executable that goes into the
# package. Configured with a PKCS#12 file (TARVEX_SIGN_PKCS12); its password is
# read from the environment variable TARVEX_SIGN_PASSWORD when the package is
# made, so that it is never in the cache, a build file or a command line. The
# copy staged for the package is signed, before its SHA256SUMS line is taken;
# the executable in the build tree stays unsigned and reproducible. Without
# TARVEX_SIGN_PKCS12 nothing here takes effect.
set(TARVEX_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file that signs the Windows package's executable (password: TARVEX_SIGN_PASSWORD)")

if(WIN32 AND TARVEX_SIGN_PKCS12)
  find_program(TARVEX_OSSLSIGNCODE osslsigncode REQUIRED)
  find_program(TARVEX_PRINTENV printenv REQUIRED)
  install(CODE "set(tarvex_sign_pkcs12 [[${TARVEX_SIGN_PKCS12}]])
    set(tarvex_osslsigncode [[${TARVEX_OSSLSIGNCODE}]])
    set(tarvex_printenv [[${TARVEX_PRINTENV}]])
    set(tarvex_executable_name [[$<TARGET_FILE_NAME:Tarvex_ZUT_KIMU>]])")
  install(CODE [[
    if(NOT DEFINED ENV{TARVEX_SIGN_PASSWORD})
      message(FATAL_ERROR "TARVEX_SIGN_PKCS12 is set: the package needs TARVEX_SIGN_PASSWORD")
    endif()
    set(executable "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${tarvex_executable_name}")
    # The password reaches osslsigncode through a pipe, never its command line.
    execute_process(
      COMMAND "${tarvex_printenv}" TARVEX_SIGN_PASSWORD
      COMMAND "${tarvex_osslsigncode}" sign -pkcs12 "${tarvex_sign_pkcs12}" -readpass -
              -h sha256 -n Tarvex_ZUT_KIMU -in "${executable}" -out "${executable}.signed"
      RESULT_VARIABLE sign_status OUTPUT_VARIABLE sign_output ERROR_VARIABLE sign_output)
    if(NOT sign_status EQUAL 0)
      file(REMOVE "${executable}.signed")
      message(FATAL_ERROR "Signing ${executable} failed:\n${sign_output}")
    endif()
    file(RENAME "${executable}.signed" "${executable}")
    message(STATUS "Signed: ${executable}")
  ]])
endif()
