# The core: our build of sing-box with the awg endpoint, made from core/ by the Go toolchain.
# Go keeps its own module and build caches (GOMODCACHE, GOCACHE), so only a change under core/
# rebuilds, and a rebuild compiles only what changed. core/patched-go lays our patches to the
# core's modules (core/_patches/) over them.
#
# Release builds place it beside the program as bin/sing-box. Test and benchmark builds keep
# the stand-in core there (tests script faults with it, and a real core started by a test would
# change the machine's own routes); they make a second program directory, real/, holding the
# same programs beside the real core, for whatever must run the real one.
find_program(VEYRA_GO go HINTS /usr/local/go/bin /usr/lib/go/bin REQUIRED)

# What the client's configurations need (core/build-tags): Hysteria2 (QUIC), uTLS and
# Reality, the controller, WireGuard and the user-space stack that the awg endpoint runs on.
file(READ ${CMAKE_SOURCE_DIR}/core/build-tags VEYRA_CORE_TAGS)
string(STRIP "${VEYRA_CORE_TAGS}" VEYRA_CORE_TAGS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/core/build-tags)

file(GLOB_RECURSE VEYRA_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/core/*.go)
list(FILTER VEYRA_CORE_SOURCES EXCLUDE REGEX "_test\\.go$")

if(VEYRA_BUILD_TESTS OR VEYRA_BUILD_BENCH)
  set(VEYRA_REAL_DIR ${CMAKE_BINARY_DIR}/real)
else()
  set(VEYRA_REAL_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endif()
# A Windows build makes the Windows core: Go cross-compiles by itself (no cgo).
if(WIN32)
  set(VEYRA_CORE_BINARY ${VEYRA_REAL_DIR}/sing-box.exe)
  set(VEYRA_CORE_TARGET GOOS=windows GOARCH=amd64)
else()
  set(VEYRA_CORE_BINARY ${VEYRA_REAL_DIR}/sing-box)
  set(VEYRA_CORE_TARGET)
endif()

add_custom_command(
  OUTPUT ${VEYRA_CORE_BINARY}
  COMMAND ${CMAKE_COMMAND} -E env CGO_ENABLED=0 "GOFLAGS=-mod=readonly -trimpath" GOTOOLCHAIN=local
          ${VEYRA_CORE_TARGET}
          VEYRA_GO=${VEYRA_GO} ${CMAKE_SOURCE_DIR}/core/patched-go build -tags ${VEYRA_CORE_TAGS} "-ldflags=-s -w -buildid="
          -o ${VEYRA_CORE_BINARY} .
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/core
  DEPENDS ${VEYRA_CORE_SOURCES} ${CMAKE_SOURCE_DIR}/core/go.mod ${CMAKE_SOURCE_DIR}/core/go.sum
          ${CMAKE_SOURCE_DIR}/core/build-tags ${CMAKE_SOURCE_DIR}/core/patched-go
  COMMENT "Building the core (sing-box) from core/"
  USES_TERMINAL
  VERBATIM)
add_custom_target(veyra-core ALL DEPENDS ${VEYRA_CORE_BINARY})

# real/: the programs of bin/ linked in beside the real core, so that the host finds it as it
# finds any core, beside its own executable.
if(VEYRA_BUILD_TESTS OR VEYRA_BUILD_BENCH)
  set(VEYRA_REAL_STAMP ${VEYRA_REAL_DIR}/.linked)
  set(link_commands)
  foreach(program IN ITEMS veyra veyra-cmd)
    if(TARGET ${program})
      list(APPEND link_commands
           COMMAND ${CMAKE_COMMAND} -E rm -f ${VEYRA_REAL_DIR}/$<TARGET_FILE_NAME:${program}>
           COMMAND ${CMAKE_COMMAND} -E create_hardlink $<TARGET_FILE:${program}>
                   ${VEYRA_REAL_DIR}/$<TARGET_FILE_NAME:${program}>)
      list(APPEND link_depends ${program})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${VEYRA_REAL_STAMP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VEYRA_REAL_DIR}/resources
    ${link_commands}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/resources/geoip-ru.srs
            ${VEYRA_REAL_DIR}/resources/geoip-ru.srs
    COMMAND ${CMAKE_COMMAND} -E touch ${VEYRA_REAL_STAMP}
    DEPENDS ${link_depends} ${CMAKE_SOURCE_DIR}/resources/geoip-ru.srs
    COMMENT "Placing the programs beside the real core in real/"
    VERBATIM)
  add_custom_target(veyra-real-dir ALL DEPENDS ${VEYRA_REAL_STAMP})
endif()

# The built core starts and names its version and build tags (under the emulator, wine, in a
# Windows build).
if(VEYRA_BUILD_TESTS AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
  if(WIN32)
    set(_veyra_core_platform windows/amd64)
  else()
    set(_veyra_core_platform "linux/[a-z0-9]+")
  endif()
  add_test(NAME core_version COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${VEYRA_CORE_BINARY} version)
  set_tests_properties(core_version PROPERTIES LABELS core
    PASS_REGULAR_EXPRESSION "sing-box version [0-9]+\\.[0-9]+\\.[0-9]+.*Environment: go[^ ]+ ${_veyra_core_platform}.*Tags: ${VEYRA_CORE_TAGS}")
endif()
