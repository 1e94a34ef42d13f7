# Release builds of one commit give the same bytes in any folder and at any time;
# scripts/reproducible-check.sh builds twice and compares.

# Paths the compiler records (__FILE__ in assertions, debug information) are
# relative to the tree, not to where it was checked out or built. Debug builds
# keep full paths, so that a debugger finds the sources from any folder.
set(release_cxx "$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>")
add_compile_options(
  $<${release_cxx}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>
  $<${release_cxx}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>
)

# The shipped executable goes without its symbol table; the benchmarks keep
# theirs for profilers.
add_link_options(
  "$<$<AND:$<CONFIG:Release>,$<STREQUAL:$<TARGET_PROPERTY:NAME>,Tarvex_ZUT_KIMU>>:-s>")

if(WIN32)
  # Otherwise ld writes the time of the link into the PE header.
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# Archives made by cpack take their times from SOURCE_DATE_EPOCH:
# cmake/cpack-source-date-epoch.cmake sets it to the commit's date.
