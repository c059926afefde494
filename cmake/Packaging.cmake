# Packages: `cmake --build <dir> --target package` makes
#   veyra-<version>-linux-<arch>.tar.gz — the program directory, runnable wherever unpacked;
#   veyra_<version>_<debarch>.deb       — the same directory under /opt/veyra, with a desktop
#                                          entry, icons, and cap_net_admin for the core, which
#                                          only the members of the group veyra may run.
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

# What Debian asks of a package: the licences of everything it ships, its history, and the
# checker's findings that are choices made on purpose, each with its reason.
set(VEYRA_DEBIAN_DOC ${CMAKE_BINARY_DIR}/debian-doc)
configure_file(${CMAKE_SOURCE_DIR}/deploy/linux/changelog ${VEYRA_DEBIAN_DOC}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${VEYRA_DEBIAN_DOC}/changelog COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/deploy/linux/changelog)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/linux/copyright ${VEYRA_DEBIAN_DOC}/changelog.gz
        DESTINATION /usr/share/doc/veyra COMPONENT debian)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/linux/lintian-overrides DESTINATION /usr/share/lintian/overrides
        RENAME veyra COMPONENT debian)
# The unpacked archive's own note: who may run the core, and how to give it its capability.
install(FILES ${CMAKE_SOURCE_DIR}/deploy/linux/README.archive.txt DESTINATION . RENAME README.txt COMPONENT archive)

set(CPACK_PACKAGE_NAME veyra)
set(CPACK_PACKAGE_VENDOR "Korrin")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "клиент защищённого подключения Veyra")
set(CPACK_PACKAGE_CONTACT "Veyra team <support@veyra.example.com>")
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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Veyra team <support@veyra.example.com>")
# CPack puts the summary above this text itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Veyra подключает компьютер к серверам сервиса через туннель (TUN) на ядре
sing-box. Ядру нужно право CAP_NET_ADMIN, поэтому запускать его могут только
участники системной группы veyra, которую создаёт пакет.

В группу входит пользователь, установивший пакет через sudo или pkexec.
Других добавляет администратор: sudo usermod -aG veyra ИМЯ; после этого
нужно выйти из системы и войти снова. Выбор администратора, записанный через
dpkg-statoverride для /opt/veyra/sing-box, сохраняется при обновлениях.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://veyra.example.com")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/deploy/linux/postinst ${CMAKE_SOURCE_DIR}/deploy/linux/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
