# How a unit test program is built and registered with ctest.
#
# tamsork_unit_tests(<target> SHARDS <n> [TIMEOUT <seconds>] [PCH <header>...])
#   Links the shared test main (which also runs the cases that need an unprivileged user),
#   links the program to start fast, precompiles the heavy headers, and registers <n> ctest
#   entries `<target>/<i>of<n>` that each run one gtest shard of every case in one process.
#   A case added to any source of the target is picked up without an edit here; ctest shows
#   the shard's gtest output, case names and all, when it fails.

# The headers that nearly every test file parses; a precompiled copy per target saves seconds
# per file. Targets add their own heavy ones through PCH.
set(TAMSORK_TEST_PCH_HEADERS
    <gtest/gtest.h>
    <gmock/gmock.h>
    <nlohmann/json.hpp>
    <filesystem>
    <fstream>
    <functional>
    <map>
    <memory>
    <optional>
    <string>
    <string_view>
    <vector>)

# Position-dependent executables start without millions of relative relocations, which under
# the sanitizers cost seconds at every start of a test program.
function(tamsork_fast_start target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

function(tamsork_unit_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SHARDS;TIMEOUT" "PCH")
  if(NOT arg_SHARDS)
    set(arg_SHARDS 1)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 1500)
  endif()
  target_link_libraries(${target} PRIVATE tamsork-system-test-main)
  tamsork_fast_start(${target})
  if(TAMSORK_PCH)
    target_precompile_headers(${target} PRIVATE ${TAMSORK_TEST_PCH_HEADERS} ${arg_PCH})
    # ccache hashes the preprocessed text; this keeps the header's mark in it.
    if(TAMSORK_CCACHE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -fpch-preprocess)
    endif()
  endif()
  math(EXPR last "${arg_SHARDS} - 1")
  foreach(index RANGE 0 ${last})
    set(name "${target}/${index}of${arg_SHARDS}")
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${target}> --gtest_color=no)
    set_tests_properties(${name} PROPERTIES
      TIMEOUT ${arg_TIMEOUT}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${index}"
      # A shard that ran no case (a filter gone wrong) fails rather than passes.
      FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests")
  endforeach()
endfunction()
