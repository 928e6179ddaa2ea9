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
