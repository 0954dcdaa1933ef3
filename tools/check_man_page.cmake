# Lints a manual page with groff at its strictest (-ww, all warnings; -z, no
# output): run by ctest as cmake -DPAGE=<file> -P check_man_page.cmake. Fails when
# groff cannot run or says anything at all, so that "man -l" renders the page
# without a warning.

cmake_minimum_required(VERSION 3.25)

find_program(GROFF groff REQUIRED)
execute_process(
  COMMAND ${GROFF} -ww -man -z ${PAGE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT "${output}${errors}" STREQUAL "")
  message(FATAL_ERROR "${PAGE} does not lint clean (groff status ${status}):\n${output}${errors}")
endif()
message(STATUS "${PAGE}: clean")
