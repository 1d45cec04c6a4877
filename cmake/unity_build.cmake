# Unity builds. Once the precompiled headers have taken the parsing, most of a unit's
# compile goes to instantiating and generating the templates (Asio's coroutines,
# nlohmann::json, fmt, GoogleTest) that every other unit of its target generates again;
# compiled in batches, a target generates them once per batch. Names at namespace scope,
# anonymous namespaces and file-static functions included, are therefore unique within a
# target. -DCMAKE_UNITY_BUILD=OFF builds unit by unit.
if(NOT DEFINED CMAKE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON CACHE BOOL "Compile each target's units in batches")
endif()
if(NOT DEFINED CMAKE_UNITY_BUILD_BATCH_SIZE)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16 CACHE STRING "The most units one batch takes")
endif()

# A unit that includes X11's headers, directly or through GDK's X11 backend, compiles on its
# own: Xlib's macros (None, Bool, Status, Success) would rewrite the units batched after it.
# Headers of the tree never include them.
function(vesk_unity_x11_units_apart)
  _vesk_compiled_targets(targets)
  foreach(t IN LISTS targets)
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    foreach(s IN LISTS sources)
      if(NOT s MATCHES "\\.cpp$" OR s MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY "${dir}")
      if(NOT EXISTS "${s}")
        continue()
      endif()
      file(STRINGS "${s}" x11 REGEX "^[ \t]*#[ \t]*include[ \t]*<(X11/|gdk/gdkx\\.h)" LIMIT_COUNT 1)
      if(x11)
        set_source_files_properties("${s}" TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# GCC spares the main file from -Wsubobject-linkage (a type there that holds one of the
# anonymous namespace's cannot be defined twice); in a batch every unit is an included file,
# and the lambdas a coroutine's frame holds would each be reported.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()
