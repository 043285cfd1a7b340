# Checks the dynamic symbols of a block library: it defines exactly one, the
# gateway under its exported name, and, when FORBIDDEN is given, has no
# symbol of that name at all (defined or not).
#   cmake -DNM=<nm> -DLIBRARY=<file> -DGATEWAY=<name> [-DFORBIDDEN=<name>]
#         -P check_exports.cmake
cmake_minimum_required(VERSION 3.20)

# The names of the dynamic symbols that `nm -D <options>` lists.
function(dynamic_symbols result)
  execute_process(COMMAND ${NM} -D ${ARGN} --format=posix ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${result} ${names} PARENT_SCOPE)
endfunction()

dynamic_symbols(defined --defined-only)
if(NOT defined STREQUAL GATEWAY)
  message(FATAL_ERROR "${LIBRARY} defines [${defined}]; expected only ${GATEWAY}")
endif()
if(DEFINED FORBIDDEN)
  dynamic_symbols(all)
  if(FORBIDDEN IN_LIST all)
    message(FATAL_ERROR "${LIBRARY} has a symbol named ${FORBIDDEN}")
  endif()
endif()
message(STATUS "${LIBRARY} defines only ${GATEWAY}")
