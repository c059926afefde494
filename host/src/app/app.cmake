# The window program `veyra`: GTK 3 + WebKitGTK 4.1, the front end embedded from ui/dist.
# Included from host/CMakeLists.txt, so CMAKE_CURRENT_SOURCE_DIR is host/.
pkg_check_modules(VEYRA_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# The window-free parts of the shell (policy text, link rules, key-value store, asset
# lookup, facility dispatch); the unit tests link it too.
file(GLOB VEYRA_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/*.cpp)
add_library(veyra_shell STATIC ${VEYRA_SHELL_SOURCES})
target_link_libraries(veyra_shell PUBLIC veyra_host PkgConfig::VEYRA_BROTLI)
target_link_libraries(veyra-cmd PRIVATE veyra_shell)

# The unit tests are defined after this file is read; link them once the directory is done.
function(_veyra_link_shell_unit_tests)
  if(TARGET veyra_unit_tests)
    target_link_libraries(veyra_unit_tests PRIVATE veyra_shell)
  endif()
endfunction()
cmake_language(DEFER CALL _veyra_link_shell_unit_tests)

# Windows builds have no window program yet: its GTK and WebKitGTK side has no Windows
# counterpart here.
if(WIN32)
  return()
endif()
pkg_check_modules(VEYRA_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

# Build step that Brotli-compresses the front end into a C++ source.
add_executable(veyra-embed ${CMAKE_CURRENT_SOURCE_DIR}/src/app/embed/embed_assets.cpp)
target_link_libraries(veyra-embed PRIVATE PkgConfig::VEYRA_BROTLI)
set_target_properties(veyra-embed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(VEYRA_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
file(GLOB_RECURSE VEYRA_UI_DIST_FILES CONFIGURE_DEPENDS ${VEYRA_UI_DIST}/*)
set(VEYRA_EMBEDDED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${VEYRA_EMBEDDED_CPP}
  COMMAND veyra-embed ${VEYRA_UI_DIST} ${VEYRA_EMBEDDED_CPP}
  DEPENDS veyra-embed ${VEYRA_UI_DIST_FILES}
  COMMENT "Embedding the front end (Brotli)"
  VERBATIM)

# Everything of the window program but its entry, which carries the program's version: test
# builds link a second program from the same parts that calls itself a newer version.
file(GLOB VEYRA_APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/app/*.cpp)
list(FILTER VEYRA_APP_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(veyra_window OBJECT ${VEYRA_APP_SOURCES} ${VEYRA_EMBEDDED_CPP})
target_link_libraries(veyra_window PUBLIC veyra_shell veyra_host PkgConfig::VEYRA_WEBKIT)
if(VEYRA_AUTOMATION)
  target_compile_definitions(veyra_window PUBLIC VEYRA_AUTOMATION=1)
endif()

set(VEYRA_WINDOW_MAIN ${CMAKE_CURRENT_SOURCE_DIR}/src/app/main.cpp)
function(veyra_window_program name version)
  add_executable(${name} ${VEYRA_WINDOW_MAIN})
  target_link_libraries(${name} PRIVATE veyra_window)
  target_compile_definitions(${name} PRIVATE VEYRA_PROGRAM_VERSION="${version}")
endfunction()
veyra_window_program(veyra ${PROJECT_VERSION})

# Benchmark builds give the client the whole-client benchmark's probe and build the floor
# program it is compared with (host/bench/client).
if(VEYRA_BUILD_BENCH)
  set(VEYRA_BENCH_CLIENT_DIR ${CMAKE_SOURCE_DIR}/host/bench/client)
  target_sources(veyra PRIVATE ${VEYRA_BENCH_CLIENT_DIR}/probe.cpp)
  target_include_directories(veyra PRIVATE ${VEYRA_BENCH_CLIENT_DIR})
  target_compile_definitions(veyra PRIVATE VEYRA_BENCH_PROBE=1)
  add_executable(veyra-floor ${VEYRA_BENCH_CLIENT_DIR}/floor.cpp ${VEYRA_BENCH_CLIENT_DIR}/probe.cpp)
  target_link_libraries(veyra-floor PRIVATE PkgConfig::VEYRA_WEBKIT)
endif()
