# A newer release for the updater's tests: the window program and the command harness built
# again as version VEYRA_TEST_NEXT_VERSION, laid out as the program directory of the packages
# (plus the harness) in one top-level directory, as tar.gz. The development backend signs it
# with the tests' key when a test offers it.
set(VEYRA_TEST_NEXT_VERSION 1.9.0)
set(VEYRA_NEXT_DIR ${CMAKE_BINARY_DIR}/next)

add_executable(veyra-cmd-next ${CMAKE_SOURCE_DIR}/host/src/harness/veyra_cmd.cpp)
target_link_libraries(veyra-cmd-next PRIVATE veyra_host veyra_shell)
target_compile_definitions(veyra-cmd-next PRIVATE VEYRA_PROGRAM_VERSION="${VEYRA_TEST_NEXT_VERSION}")
set_target_properties(veyra-cmd-next PROPERTIES OUTPUT_NAME veyra-cmd RUNTIME_OUTPUT_DIRECTORY ${VEYRA_NEXT_DIR})

veyra_window_program(veyra-next ${VEYRA_TEST_NEXT_VERSION})
set_target_properties(veyra-next PROPERTIES OUTPUT_NAME veyra RUNTIME_OUTPUT_DIRECTORY ${VEYRA_NEXT_DIR})

set(VEYRA_TEST_RELEASE ${CMAKE_BINARY_DIR}/releases/veyra-${VEYRA_TEST_NEXT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}.tar.gz)
add_custom_command(
  OUTPUT ${VEYRA_TEST_RELEASE}
  COMMAND ${CMAKE_COMMAND}
          -DTOP=veyra-${VEYRA_TEST_NEXT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}
          -DOUT=${VEYRA_TEST_RELEASE}
          -DPROGRAMS=$<TARGET_FILE:veyra-next>,$<TARGET_FILE:veyra-cmd-next>,$<TARGET_FILE:fake-core>
          -DRULE_SET=${CMAKE_SOURCE_DIR}/resources/geoip-ru.srs
          -P ${CMAKE_CURRENT_SOURCE_DIR}/make_release.cmake
  DEPENDS veyra-next veyra-cmd-next fake-core ${CMAKE_CURRENT_SOURCE_DIR}/make_release.cmake
  COMMENT "Packing the test release ${VEYRA_TEST_NEXT_VERSION}"
  VERBATIM)
add_custom_target(veyra-test-release ALL DEPENDS ${VEYRA_TEST_RELEASE})
