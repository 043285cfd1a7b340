# SUNDIALS, as the targets rig_sundials (CVODE, ARKODE, the serial vector,
# the dense and sparse matrices, the dense and KLU linear solvers, and KLU)
# and rig_sundials_kinsol (KINSOL), both from static archives: loading a
# dozen more shared libraries and resolving their symbols was most of what
# rigsim took to start.
#
# Debian's archives are compiled without optimisation.  scripts/build-sundials
# (run by scripts/setup) builds the same version from Debian's source
# package at -O2 into a cache keyed by the version; the build takes those
# archives and headers whenever that prefix is there, and Debian's own
# otherwise, with a warning.  The choice is made anew at each configure, so
# a build configured before the optimised archives existed takes them at
# its next configure.

set(RIG_SUNDIALS_PREFIX "" CACHE PATH
  "The optimised SUNDIALS build to link (default: where scripts/build-sundials puts it)")
set(rig_sundials_prefix "${RIG_SUNDIALS_PREFIX}")
if(NOT rig_sundials_prefix)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-sundials --print-prefix
    OUTPUT_VARIABLE rig_sundials_prefix
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rig_sundials_status
    ERROR_QUIET)
  if(NOT rig_sundials_status EQUAL 0)
    set(rig_sundials_prefix "")
  endif()
endif()

# In the order the linker needs them.
set(rig_sundials_archives
  sundials_cvode sundials_arkode
  sundials_sunlinsoldense sundials_sunmatrixdense
  sundials_sunlinsolklu sundials_sunmatrixsparse sundials_nvecserial)
set(rig_suitesparse_archives klu amd colamd btf suitesparseconfig)

set(rig_sundials_optimised FALSE)
if(rig_sundials_prefix)
  set(rig_sundials_optimised TRUE)
  foreach(name IN LISTS rig_sundials_archives ITEMS sundials_kinsol)
    if(NOT EXISTS "${rig_sundials_prefix}/lib/lib${name}.a")
      set(rig_sundials_optimised FALSE)
    endif()
  endforeach()
endif()

# The path of the static archive lib<name>.a: from the optimised prefix
# when there is one, else from the system.
function(rig_sundials_archive name out)
  if(rig_sundials_optimised)
    set(${out} "${rig_sundials_prefix}/lib/lib${name}.a" PARENT_SCOPE)
  else()
    find_library(RIG_SYSTEM_ARCHIVE_${name} lib${name}.a REQUIRED)
    set(${out} "${RIG_SYSTEM_ARCHIVE_${name}}" PARENT_SCOPE)
  endif()
endfunction()

if(rig_sundials_optimised)
  message(STATUS "SUNDIALS: the optimised build in ${rig_sundials_prefix}")
else()
  message(WARNING "SUNDIALS: no optimised build in "
    "'${rig_sundials_prefix}' (scripts/build-sundials makes it); linking "
    "Debian's unoptimised libraries, which give the same results more "
    "slowly")
endif()

set(rig_sundials_paths)
foreach(name IN LISTS rig_sundials_archives)
  rig_sundials_archive(${name} path)
  list(APPEND rig_sundials_paths ${path})
endforeach()
foreach(name IN LISTS rig_suitesparse_archives)
  find_library(RIG_ARCHIVE_${name} lib${name}.a REQUIRED)
  list(APPEND rig_sundials_paths ${RIG_ARCHIVE_${name}})
endforeach()
rig_sundials_archive(sundials_kinsol rig_kinsol_path)

# SUNDIALS' KLU header includes SuiteSparse's klu.h by its bare name.
find_path(KLU_INCLUDE_DIR klu.h PATH_SUFFIXES suitesparse REQUIRED)

add_library(rig_sundials INTERFACE)
target_link_libraries(rig_sundials INTERFACE ${rig_sundials_paths} m)
target_include_directories(rig_sundials SYSTEM INTERFACE ${KLU_INCLUDE_DIR})
add_library(rig_sundials_kinsol INTERFACE)
target_link_libraries(rig_sundials_kinsol INTERFACE ${rig_kinsol_path})
if(rig_sundials_optimised)
  # The headers of the same build: its configuration header lists the
  # modules it was built with.  Ahead of the system's, as system headers
  # (warnings in them are not the project's).
  target_include_directories(rig_sundials SYSTEM BEFORE INTERFACE
    "${rig_sundials_prefix}/include")
  target_include_directories(rig_sundials_kinsol SYSTEM BEFORE INTERFACE
    "${rig_sundials_prefix}/include")
endif()
