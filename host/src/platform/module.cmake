if(WIN32)
  # Job objects, tokens and security descriptors (advapi32), known folders (shell32, ole32,
  # uuid), the IP helper's tables and change notifications (iphlpapi), the resolver (ws2_32),
  # the random generator (bcrypt), the suspend-resume notification (user32).
  target_link_libraries(veyra_host PUBLIC advapi32 shell32 ole32 uuid iphlpapi ws2_32 bcrypt user32)
else()
  # The platform's sleep notifications use GIO's D-Bus client.
  pkg_check_modules(VEYRA_GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
  target_link_libraries(veyra_host PUBLIC PkgConfig::VEYRA_GIO)
endif()
