# What a Windows build needs before the host is read: the cross-built libraries of
# tools/windows/deps.sh, Boost header-only, the window-less shape of the project, and wine to
# run the tests.
if(NOT VEYRA_WINDOWS_DEPS OR NOT EXISTS ${VEYRA_WINDOWS_DEPS}/boost-include/boost)
  message(FATAL_ERROR "The Windows libraries are missing: run tools/windows/deps.sh "
                      "(VEYRA_WINDOWS_DEPS is '${VEYRA_WINDOWS_DEPS}').")
endif()

# Windows 10 is the oldest system the client runs on. Without NOMINMAX, <windows.h> turns
# std::min and std::max into macros; without WIN32_LEAN_AND_MEAN it pulls in the old
# <winsock.h>, which clashes with the <winsock2.h> Asio includes.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)

# Boost.JSON compiled once, header-only, for everything that links Boost::json (see
# boost/BoostConfig.cmake, which find_package(Boost) reads in its place).
set(_veyra_boost_json_src ${CMAKE_BINARY_DIR}/generated/boost_json_src.cpp)
file(CONFIGURE OUTPUT ${_veyra_boost_json_src} CONTENT "#include <boost/json/src.hpp>\n")
add_library(veyra_boost_json STATIC ${_veyra_boost_json_src})
target_include_directories(veyra_boost_json SYSTEM PUBLIC ${VEYRA_WINDOWS_DEPS}/boost-include)
# Boost.Process names <Windows.h> as the Windows SDK spells it; MinGW's headers are lower case
# and the cross compiler runs on a case-sensitive file system.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/sdk-case/Windows.h CONTENT "#include <windows.h>\n")
target_include_directories(veyra_boost_json SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/generated/sdk-case)
set(Boost_DIR ${CMAKE_CURRENT_LIST_DIR}/boost CACHE PATH "Boost, header-only, for the Windows build" FORCE)

set(OPENSSL_ROOT_DIR ${VEYRA_WINDOWS_DEPS})
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Test executables are listed when ctest runs, under wine, rather than at the end of each link.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VEYRA_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(VEYRA_WINE64)
    # A wine prefix of the build's own (tools/windows/wine-prefix.sh makes it before tests run
    # side by side); WINEDEBUG=-all keeps wine's diagnostics out of the programs' output,
    # which tests read.
    set(CMAKE_CROSSCOMPILING_EMULATOR
        /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all WINELOADER=${VEYRA_WINE64}
        WINEDLLOVERRIDES=mscoree,mshtml= ${VEYRA_WINE64})
  endif()
endif()
