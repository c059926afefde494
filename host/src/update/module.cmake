# The updater: manifest, signature check (libsodium), package unpacking (libarchive), the
# swap of the program directory. Downloads go through the host's one HTTP client (net/).
pkg_check_modules(VEYRA_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(VEYRA_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
file(GLOB VEYRA_UPDATE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/update/*.cpp)
target_sources(veyra_host PRIVATE ${VEYRA_UPDATE_SOURCES})
target_link_libraries(veyra_host PUBLIC PkgConfig::VEYRA_SODIUM PkgConfig::VEYRA_LIBARCHIVE)
