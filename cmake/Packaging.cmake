# Packages: `cmake --build <dir> --target package` makes
#   veyra-<version>-linux-<arch>.tar.gz — the program directory, runnable wherever unpacked;
#   veyra_<version>_<debarch>.deb       — the same directory under /opt/veyra, with a desktop
#                                          entry, icons, and cap_net_admin for the core.
# Both carry the core built from core/ (cmake/Core.cmake).

set(VEYRA_PACKAGE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
set(VEYRA_ICON_NAME com.korrin.vpn.client.desktop)
set(VEYRA_ICONS ${CMAKE_SOURCE_DIR}/resources/icons)

# The program directory: the same layout in both packages and in the update packages.
install(TARGETS veyra RUNTIME DESTINATION . COMPONENT program)
install(PROGRAMS ${VEYRA_CORE_BINARY} DESTINATION . COMPONENT program)

# The desktop's view of the program, installed by the .deb only.
install(FILES ${CMAKE_SOURCE_DIR}/deploy/linux/veyra.desktop DESTINATION /usr/share/applications
        RENAME ${VEYRA_ICON_NAME}.desktop COMPONENT desktop)
foreach(size IN ITEMS 32 128 256)
  install(FILES ${VEYRA_ICONS}/veyra-${size}.png DESTINATION /usr/share/icons/hicolor/${size}x${size}/apps
          RENAME ${VEYRA_ICON_NAME}.png COMPONENT desktop)
endforeach()
install(FILES ${VEYRA_ICONS}/veyra-128@2x.png DESTINATION /usr/share/icons/hicolor/128x128@2/apps
        RENAME ${VEYRA_ICON_NAME}.png COMPONENT desktop)
install(FILES ${VEYRA_ICONS}/veyra.svg DESTINATION /usr/share/icons/hicolor/scalable/apps
        RENAME ${VEYRA_ICON_NAME}.svg COMPONENT desktop)

set(CPACK_PACKAGE_NAME veyra)
set(CPACK_PACKAGE_VENDOR "Korrin")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Veyra — клиент защищённого подключения")
set(CPACK_PACKAGE_CONTACT "support@veyra.example.com")
set(CPACK_PACKAGE_FILE_NAME veyra-${PROJECT_VERSION}-linux-${VEYRA_PACKAGE_ARCH})
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Which components each package takes, and where the program directory goes.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackagingPerGenerator.cmake)

set(CPACK_DEBIAN_PACKAGE_NAME veyra)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://veyra.example.com")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/deploy/linux/postinst ${CMAKE_SOURCE_DIR}/deploy/linux/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
