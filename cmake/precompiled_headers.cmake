# Precompiled headers. Nearly every unit includes the standard library, Asio's coroutine
# machinery, nlohmann::json, fmt and date/tz, and parsing those takes most of a unit's
# front end; GoogleTest does the same for every suite and GTK with WebKitGTK for the
# desktop layer. Three headers are precompiled once, and every C++ target of the tree
# reuses one of them, picked by where the target lives (vesk_use_precompiled_headers,
# called once after the last target is made). -Winvalid-pch, which CMake adds, turns a
# header that a target cannot reuse into a warning, and CI's warnings are errors.
#
# Never put X11 headers here: their macros (None, Status, Bool) would reach every unit.

set(_vesk_pch_core
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <exception> <expected> <filesystem> <fstream> <functional> <future>
  <limits> <map> <memory> <mutex> <optional> <span> <sstream> <string> <string_view>
  <system_error> <thread> <utility> <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/bind_cancellation_slot.hpp> <boost/asio/cancellation_signal.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/executor_work_guard.hpp>
  <boost/asio/experimental/awaitable_operators.hpp> <boost/asio/io_context.hpp>
  <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp>
  <boost/asio/this_coro.hpp> <boost/asio/thread_pool.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/use_future.hpp>
  <nlohmann/json.hpp> <fmt/format.h> <date/tz.h>)

set(_vesk_pch_dir "${CMAKE_CURRENT_LIST_DIR}")

# vesk_pch_target(NAME HEADERS... LIBS...): an object library that only builds the header.
function(vesk_pch_target name)
  cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
  add_library(${name} OBJECT "${_vesk_pch_dir}/precompiled.cpp")
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_compile_definitions(${name} PRIVATE USE_OS_TZDB=1)
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
endfunction()

set(_vesk_pch_core_libs fmt::fmt nlohmann_json::nlohmann_json date::date-tz Boost::headers Threads::Threads)
vesk_pch_target(vesk_pch_core HEADERS ${_vesk_pch_core} LIBS ${_vesk_pch_core_libs})
pkg_check_modules(VESK_PCH_DESKTOP REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
vesk_pch_target(vesk_pch_desktop HEADERS ${_vesk_pch_core} <gtk/gtk.h> <webkit2/webkit2.h>
  LIBS ${_vesk_pch_core_libs} PkgConfig::VESK_PCH_DESKTOP)
if(VESK_BUILD_TESTS)
  vesk_pch_target(vesk_pch_test HEADERS ${_vesk_pch_core} <gtest/gtest.h> <gmock/gmock.h>
    LIBS ${_vesk_pch_core_libs} GTest::gtest GTest::gmock)
  target_compile_options(vesk_pch_test PRIVATE ${VESK_TEST_CODE_OPTIONS})
endif()

# _vesk_links(TARGET OUT): every target TARGET links, directly or through others.
function(_vesk_links target out)
  set(seen "")
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue "")
  endif()
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen)
      continue()
    endif()
    # Imported targets of another folder (pkg-config modules) are not visible here: they
    # count by name.
    list(APPEND seen "${item}")
    if(NOT TARGET "${item}")
      continue()
    endif()
    get_target_property(more "${item}" INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND queue ${more})
    endif()
    get_target_property(type "${item}" TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(imported "${item}" IMPORTED)
      if(NOT imported)
        get_target_property(more "${item}" LINK_LIBRARIES)
        if(more)
          list(APPEND queue ${more})
        endif()
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Every C++ library and executable that builds on the base library reuses a header whose
# flags it shares: the suites that link GoogleTest the test one, the desktop layer and the
# composition root the desktop one, every other the core one. A target that links neither
# (the asset embedder, say) parses its few headers itself.
function(vesk_use_precompiled_headers)
  _vesk_compiled_targets(targets)
  foreach(t IN LISTS targets)
    if(t MATCHES "^vesk_pch_")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    set(cxx OFF)
    foreach(s IN LISTS sources)
      if(s MATCHES "\\.cpp$")
        set(cxx ON)
      elseif(s MATCHES "\\.c$")
        # Generated C (protocol bindings) keeps its own front end, outside the unity
        # batches, whose generated sources would take the target's header.
        if(NOT IS_ABSOLUTE "${s}")
          set(s "${dir}/${s}")
        endif()
        set_source_files_properties("${s}" TARGET_DIRECTORY ${t} PROPERTIES
          SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    if(NOT cxx)
      continue()
    endif()
    if(t STREQUAL "vesk_base")
      set(links vesk_base)
    else()
      _vesk_links(${t} links)
    endif()
    if(NOT "vesk_base" IN_LIST links)
      continue()
    endif()
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${dir}")
    if(TARGET vesk_pch_test AND "GTest::gtest" IN_LIST links)
      target_precompile_headers(${t} REUSE_FROM vesk_pch_test)
    elseif(rel MATCHES "^(src/linux|app)(/|$)" AND "PkgConfig::VESK_LINUX_DEPS" IN_LIST links)
      target_precompile_headers(${t} REUSE_FROM vesk_pch_desktop)
    else()
      target_precompile_headers(${t} REUSE_FROM vesk_pch_core)
    endif()
  endforeach()
endfunction()
