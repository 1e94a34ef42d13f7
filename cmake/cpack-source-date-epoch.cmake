# Read by cpack before it writes an archive: the entries' times and the gzip
# header's take SOURCE_DATE_EPOCH, the date of the commit packaged unless the
# caller set one, so that two builds of a commit give the same package.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "${CPACK_TARVEX_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_status ERROR_QUIET)
  if(NOT git_status EQUAL 0 OR NOT commit_time MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No commit date for ${CPACK_TARVEX_SOURCE_DIR}: set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
endif()
# A ZIP's entry times are local times: UTC keeps them independent of the builder's zone.
set(ENV{TZ} UTC)
