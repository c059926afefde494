# A newer release for the updater's tests: the command harness (and, where it is built, the
# window program) built again as version VEYRA_TEST_NEXT_VERSION, laid out as the program
# directory of the packages (plus the harness) in one top-level directory named for the
# platform, as tar.gz. The development backend signs it with the tests' key when a test
# offers it.
set(VEYRA_TEST_NEXT_VERSION 1.9.0)
set(VEYRA_NEXT_DIR ${CMAKE_BINARY_DIR}/next)
if(WIN32)
  set(VEYRA_TEST_PLATFORM windows-${CMAKE_SYSTEM_PROCESSOR})
else()
  set(VEYRA_TEST_PLATFORM linux-${CMAKE_SYSTEM_PROCESSOR})
endif()

add_executable(veyra-cmd-next ${CMAKE_SOURCE_DIR}/host/src/harness/veyra_cmd.cpp)
target_link_libraries(veyra-cmd-next PRIVATE veyra_host veyra_shell)
target_compile_definitions(veyra-cmd-next PRIVATE VEYRA_PROGRAM_VERSION="${VEYRA_TEST_NEXT_VERSION}")
set_target_properties(veyra-cmd-next PROPERTIES OUTPUT_NAME veyra-cmd RUNTIME_OUTPUT_DIRECTORY ${VEYRA_NEXT_DIR})
set(next_programs $<TARGET_FILE:veyra-cmd-next>,$<TARGET_FILE:fake-core>)
set(next_targets veyra-cmd-next fake-core)

# Windows builds have no window program yet; their release is what they do build.
if(TARGET veyra_window)
  veyra_window_program(veyra-next ${VEYRA_TEST_NEXT_VERSION})
  set_target_properties(veyra-next PROPERTIES OUTPUT_NAME veyra RUNTIME_OUTPUT_DIRECTORY ${VEYRA_NEXT_DIR})
  set(next_programs $<TARGET_FILE:veyra-next>,${next_programs})
  list(APPEND next_targets veyra-next)
endif()

set(VEYRA_TEST_RELEASE ${CMAKE_BINARY_DIR}/releases/veyra-${VEYRA_TEST_NEXT_VERSION}-${VEYRA_TEST_PLATFORM}.tar.gz)
add_custom_command(
  OUTPUT ${VEYRA_TEST_RELEASE}
  COMMAND ${CMAKE_COMMAND}
          -DTOP=veyra-${VEYRA_TEST_NEXT_VERSION}-${VEYRA_TEST_PLATFORM}
          -DOUT=${VEYRA_TEST_RELEASE}
          -DPROGRAMS=${next_programs}
          -DRULE_SET=${CMAKE_SOURCE_DIR}/resources/geoip-ru.srs
          -P ${CMAKE_CURRENT_SOURCE_DIR}/make_release.cmake
  DEPENDS ${next_targets} ${CMAKE_CURRENT_SOURCE_DIR}/make_release.cmake
  COMMENT "Packing the test release ${VEYRA_TEST_NEXT_VERSION}"
  VERBATIM)
add_custom_target(veyra-test-release ALL DEPENDS ${VEYRA_TEST_RELEASE})
