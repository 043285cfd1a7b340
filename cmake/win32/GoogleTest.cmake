# Stands in for CMake's GoogleTest module in the 32-bit Windows build, whose
# test programs run under Wine.  Discovering and running each test case on
# its own would start Wine hundreds of times; here each suite program is
# one test that runs all its cases.
#   gtest_discover_tests(<target> [TEST_PREFIX <prefix>] ...)
function(gtest_discover_tests target)
  cmake_parse_arguments(ARG "" "TEST_PREFIX" "" ${ARGN})
  add_test(NAME ${ARG_TEST_PREFIX}${target}
    COMMAND ${target} --gtest_brief=1)
endfunction()
