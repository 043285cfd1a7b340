# Fails unless the dynamic symbols that LIBRARY defines are exactly EXPECTED.
# Run as: cmake -DNM=<nm> -DLIBRARY=<file> -DEXPECTED=<name> -P check_exports.cmake
execute_process(
  COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(defined "")
foreach(line IN LISTS lines)
  # address, type, name
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  list(APPEND defined "${name}")
endforeach()
if(NOT defined STREQUAL EXPECTED)
  message(FATAL_ERROR "${LIBRARY} defines [${defined}], expected [${EXPECTED}]")
endif()
message(STATUS "${LIBRARY} defines only ${EXPECTED}")
