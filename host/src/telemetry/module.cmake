# Telemetry and probes: OpenSSL for HTTPS probes, libcap for the capability checks.
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(veyra_host PUBLIC OpenSSL::SSL OpenSSL::Crypto)
if(NOT WIN32)
  pkg_check_modules(VEYRA_LIBCAP REQUIRED IMPORTED_TARGET libcap)
  target_link_libraries(veyra_host PUBLIC PkgConfig::VEYRA_LIBCAP)
endif()

# The vector kernels of the JSON skipper are built for their own instruction sets and
# chosen at run time, so the program itself still runs on any x86-64 processor.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/telemetry/json_scan_avx2.cpp
                              PROPERTIES COMPILE_OPTIONS "-mavx2;-mpclmul;-mpopcnt;-mbmi")
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/telemetry/json_scan_avx512.cpp
                              PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512bw;-mpclmul;-mpopcnt;-mbmi")
endif()

# Test and automation builds honour a few environment variables that let tests name extra
# allowed probe hosts and shorten the poller pauses; release builds never read them.
if(VEYRA_BUILD_TESTS OR VEYRA_AUTOMATION)
  target_compile_definitions(veyra_host PRIVATE VEYRA_TEST_HOOKS=1)
endif()

if(VEYRA_BUILD_BENCH)
  add_subdirectory(${CMAKE_SOURCE_DIR}/host/bench ${CMAKE_BINARY_DIR}/host/bench)
endif()
