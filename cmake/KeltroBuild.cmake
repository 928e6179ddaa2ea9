# Build speed: the heavy library and standard headers are parsed once per
# target through precompiled headers, test programs are compiled for quick
# builds (the code under test keeps its own optimisation), and lld links
# when it is installed. KELTRO_PCH=OFF builds without precompiled headers,
# which is how to check that every file includes what it uses.
include_guard(GLOBAL)
include(CheckLinkerFlag)

option(KELTRO_PCH "Precompile the heavy headers" ON)

check_linker_flag(CXX -fuse-ld=lld KELTRO_HAVE_LLD)
if(KELTRO_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

set(KELTRO_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <expected>
  <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <string>
  <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp> <spdlog/spdlog.h>)

# keltro_precompile(target): the target's sources start from the common
# precompiled headers.
function(keltro_precompile target)
  if(KELTRO_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_precompile_headers(${target} PRIVATE ${KELTRO_PCH_HEADERS})
  endif()
endfunction()

# Test programs: light optimisation and line tables only (their own code is
# glue; the libraries they test keep the build type's flags), and one shared
# precompiled header with GoogleTest in it. keltro_test_pch must exist
# (tests/CMakeLists.txt makes it) before the first keltro_test_program call.
set(KELTRO_TEST_COMPILE_OPTIONS "-Og;-g1" CACHE STRING "Compile options of the test programs")
function(keltro_test_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PCH" "" "")
  target_compile_options(${target} PRIVATE ${KELTRO_TEST_COMPILE_OPTIONS})
  if(NOT arg_NO_PCH AND KELTRO_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND TARGET keltro_test_pch)
    target_precompile_headers(${target} REUSE_FROM keltro_test_pch)
  endif()
endfunction()

# keltro_discover_tests(target label): the program's GoogleTest cases as
# ctest entries labelled `label`. Suites named Pulse* play on the private
# sound server and share its sinks: they run one at a time, so that no test
# hears another's audio or loses its timing under another's load. The cases
# of a program named *_long_test run for minutes and also carry the label
# `long`, so that a pass can leave them out (-LE long); the discovered cases
# are known only when ctest reads them, and a list cannot pass through the
# discovery's PROPERTIES, so a script read after theirs adds that label.
function(keltro_discover_tests target label)
  gtest_discover_tests(${target} TEST_FILTER "-Pulse*" TEST_LIST ${target}_tests
    PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${target} TEST_FILTER "Pulse*" TEST_LIST ${target}_pulse_tests
    PROPERTIES LABELS ${label} RESOURCE_LOCK pulse_server DISCOVERY_TIMEOUT 60)
  if(target MATCHES "_long_test$")
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_long.cmake)
    file(WRITE ${script}
      "foreach(test IN LISTS ${target}_tests ${target}_pulse_tests)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${label};long\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()
