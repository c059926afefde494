if(NOT WIN32)
  # The platform's sleep notifications use GIO's D-Bus client.
  pkg_check_modules(VEYRA_GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
  target_link_libraries(veyra_host PUBLIC PkgConfig::VEYRA_GIO)
endif()
