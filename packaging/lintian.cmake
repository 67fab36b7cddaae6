# Run by cpack once it has made the package (CPACK_POST_BUILD_SCRIPTS): lintian must find no error
# in it, so that no package leaves the build with one.
find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message(FATAL_ERROR "lintian is missing, and every package is checked with it: run scripts/deps.sh")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${LINTIAN} --fail-on error ${package}
                  RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE said)
  message(STATUS "lintian ${package}:\n${found}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "lintian finds errors in ${package}:\n${found}${said}")
  endif()
endforeach()
