# Compile-time savers. Nearly all of a build's time goes into the Boost headers (Asio, Beast)
# that every file carries and into the coroutine code they instantiate, so those headers are
# precompiled once per build, and a build may compile each target as a few combined units.

option(QOR_PCH "Precompile the library headers that most files include" ON)
option(QOR_UNITY "Compile each target as a few combined units: quicker full builds, slower \
rebuilds of one file (./test.sh turns it on)" OFF)
set(QOR_UNITY_BATCH 8 CACHE STRING "Sources per combined unit when QOR_UNITY is on")

# Only headers from outside the project: a project header in here would rebuild every file when
# it changes.
set(QOR_PCH_HEADERS
    <algorithm>
    <array>
    <chrono>
    <cstdint>
    <functional>
    <memory>
    <optional>
    <string>
    <string_view>
    <system_error>
    <utility>
    <vector>
    <boost/asio/any_io_executor.hpp>
    <boost/asio/awaitable.hpp>
    <boost/asio/io_context.hpp>
    <boost/asio/ip/tcp.hpp>
    <boost/asio/post.hpp>
    <boost/asio/steady_timer.hpp>
    <boost/asio/this_coro.hpp>
    <boost/asio/thread_pool.hpp>
    <boost/asio/use_awaitable.hpp>
    <boost/beast/http/fields.hpp>
    <boost/beast/http/message.hpp>
    <boost/beast/http/status.hpp>
    <boost/beast/http/verb.hpp>
    <nlohmann/json.hpp>)

if(QOR_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ quietly parses the headers again when a precompiled one does not fit the flags; make that
  # an error instead of a slow build.
  add_compile_options(-Winvalid-pch)
endif()
if(QOR_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a combined unit every source counts as an included file, and g++ then flags the coroutine
  # frames of file-local lambdas as types with internal linkage inside a header; it is no fault
  # in a .cpp file.
  add_compile_options(-Wno-subobject-linkage)
endif()

# qor_precompile(TARGET [HEADERS...]): TARGET gets its own precompiled header of the shared list
# and any extra headers given (e.g. <gtest/gtest.h>).
function(qor_precompile target)
  if(QOR_PCH)
    target_precompile_headers(${target} PRIVATE ${QOR_PCH_HEADERS} ${ARGN})
  endif()
endfunction()

# qor_reuse_precompiled(TARGET FROM): TARGET uses FROM's precompiled header; both must be compiled
# with the same flags and definitions.
function(qor_reuse_precompiled target from)
  if(QOR_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

# qor_unity(TARGET [ALONE files...]): with QOR_UNITY, TARGET is compiled in combined units; files
# after ALONE stay units of their own (file-local names that clash with a neighbour's).
function(qor_unity target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ALONE")
  if(QOR_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${QOR_UNITY_BATCH})
    if(arg_ALONE)
      set_source_files_properties(${arg_ALONE} TARGET_DIRECTORY ${target} PROPERTIES
                                  SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()
