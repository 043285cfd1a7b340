# Checks the export and import tables of a 32-bit Windows block library: it
# exports exactly one name, the gateway; when FORBIDDEN is given, that name
# appears nowhere in its tables; and it imports only from our matrix and MEX
# libraries and the C runtime and system DLLs; when IMPORTED is given, it
# imports that name.
#   cmake -DOBJDUMP=<objdump> -DLIBRARY=<file> -DGATEWAY=<name>
#         [-DFORBIDDEN=<name>] [-DIMPORTED=<name>] -P check_pe_tables.cmake
cmake_minimum_required(VERSION 3.20)

set(allowed_dlls libmx.dll libmex.dll msvcrt.dll kernel32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")

# Export names follow the "[Ordinal/Name Pointer] Table" heading, one
# "[   n] name" line each; imported DLLs are the "DLL Name:" lines.
set(exports)
set(dlls)
set(in_names FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names TRUE)
  elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports ${CMAKE_MATCH_1})
  elseif(in_names)
    set(in_names FALSE)
  endif()
  if(line MATCHES "DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    list(APPEND dlls ${dll})
  endif()
endforeach()

if(NOT exports STREQUAL GATEWAY)
  message(FATAL_ERROR "${LIBRARY} exports [${exports}]; expected only ${GATEWAY}")
endif()
foreach(dll IN LISTS dlls)
  if(NOT dll IN_LIST allowed_dlls)
    message(FATAL_ERROR "${LIBRARY} imports from ${dll}; allowed: ${allowed_dlls}")
  endif()
endforeach()
if(DEFINED FORBIDDEN AND listing MATCHES "[ \t]${FORBIDDEN}\n")
  message(FATAL_ERROR "${LIBRARY} names ${FORBIDDEN} in its tables")
endif()
if(DEFINED IMPORTED AND NOT listing MATCHES "[ \t]${IMPORTED}\n")
  message(FATAL_ERROR "${LIBRARY} does not import ${IMPORTED}")
endif()
message(STATUS "${LIBRARY} exports only ${GATEWAY}; imports from [${dlls}]")
