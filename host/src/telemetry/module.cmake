# Telemetry and probes: simdjson for the /connections body, OpenSSL for HTTPS probes,
# libcap for the capability checks.
find_package(simdjson REQUIRED)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(VEYRA_LIBCAP REQUIRED IMPORTED_TARGET libcap)
target_link_libraries(veyra_host PUBLIC simdjson::simdjson OpenSSL::SSL OpenSSL::Crypto PkgConfig::VEYRA_LIBCAP)

# Test and automation builds honour a few environment variables that let tests name extra
# allowed probe hosts and shorten the poller pauses; release builds never read them.
if(VEYRA_BUILD_TESTS OR VEYRA_AUTOMATION)
  target_compile_definitions(veyra_host PRIVATE VEYRA_TEST_HOOKS=1)
endif()

if(VEYRA_BUILD_BENCH)
  add_subdirectory(${CMAKE_SOURCE_DIR}/host/bench ${CMAKE_BINARY_DIR}/host/bench)
endif()
