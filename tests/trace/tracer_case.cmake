# Runs block_trace once on LIBRARY with TRACE and checks how it ends: exit
# status EXPECTED_STATUS and, when given, a standard error that is the one
# line matching EXPECTED_MESSAGE.  With WRITE_FIRST the trace is written
# first and must then check clean (the same script gives the same trace).
#   cmake -DTRACER=... -DLIBRARY=... -DTRACE=... -DMODE=--check|--write
#         [-DWRITE_FIRST=ON] [-DEXPECTED_STATUS=N] [-DEXPECTED_MESSAGE=regex]
#         [-DEXPECTED_LINE=regex] -P tracer_case.cmake
cmake_minimum_required(VERSION 3.20)
if(WRITE_FIRST)
  execute_process(COMMAND ${TRACER} ${LIBRARY} --write ${TRACE}
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "writing ${TRACE} ended with ${status}: ${errors}")
  endif()
  if(DEFINED EXPECTED_LINE)
    file(STRINGS ${TRACE} found REGEX "${EXPECTED_LINE}")
    if(NOT found)
      message(FATAL_ERROR "${TRACE} has no line matching ${EXPECTED_LINE}")
    endif()
  endif()
endif()
if(NOT DEFINED EXPECTED_STATUS)
  set(EXPECTED_STATUS 0)
endif()
execute_process(COMMAND ${TRACER} ${LIBRARY} ${MODE} ${TRACE}
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL EXPECTED_STATUS)
  message(FATAL_ERROR "block_trace ended with ${status}, not "
    "${EXPECTED_STATUS}: ${errors}")
endif()
if(DEFINED EXPECTED_MESSAGE AND NOT errors MATCHES "^${EXPECTED_MESSAGE}\n$")
  message(FATAL_ERROR "block_trace said \"${errors}\", not one line "
    "matching ${EXPECTED_MESSAGE}")
endif()
