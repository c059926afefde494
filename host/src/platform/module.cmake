if(WIN32)
  # The suspend-resume notification (user32); the rest of what the Windows side calls is
  # linked with the host library itself.
  target_link_libraries(veyra_host PUBLIC user32)
else()
  # The platform's sleep notifications use GIO's D-Bus client.
  pkg_check_modules(VEYRA_GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
  target_link_libraries(veyra_host PUBLIC PkgConfig::VEYRA_GIO)
endif()
