# The Debian package: `cpack -G DEB` in the build folder. It holds what `cmake --install` puts
# in place (cmake/install.cmake), under /usr, with its documentation, and declares what the
# client needs at run time: the libraries it links (found by dpkg-shlibdeps), and what it
# loads or runs, which dpkg-shlibdeps cannot see.
set(TARNWICK_MAINTAINER "Tarnwick VPN maintainers <maintainers@users.noreply.c-seed-4dbf4514.example>"
    CACHE STRING "The Debian package's Maintainer field")

# Run-time packages beside the linked libraries:
#  - the programs the client runs: OpenVPN and sudo; iptables/ip6tables and ip in the
#    kill-switch scripts; kill (procps) for OpenVPN's stop; unzip for the configuration archive;
#    curl for the proxy check; ping for the servers' ping; pptpsetup (pptp-linux), pon and poff
#    (ppp) for PPTP, whose hooks change routes with ip;
#  - the QML modules the views import, and the ones those load (QtQml, the controls' templates
#    and the dialogs' private widgets).
# tests/package checks them against what the scripts and the client run, and
# tools/debian-packages.txt installs them for a build.
set(TARNWICK_RUNTIME_DEPENDS
    openvpn sudo iptables iproute2 procps unzip curl iputils-ping pptp-linux ppp
    qml-module-qtqml qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls
    qml-module-qtquick-controls2 qml-module-qtquick-templates2 qml-module-qtquick-layouts
    qml-module-qtquick-dialogs qml-module-qtquick-privatewidgets qml-module-qt-labs-platform)
string(REPLACE ";" ", " _depends "${TARNWICK_RUNTIME_DEPENDS}")
# What the client works without, but not as a user expects: without a Secret Service provider
# no password can be saved, and PPTP, whose password lives there, cannot connect; without the
# font the views are drawn for they fall back to a wider one, and without Qt's own Russian
# texts Qt's standard buttons stay English in the Russian interface.
set(TARNWICK_RUNTIME_RECOMMENDS gnome-keyring ${TARNWICK_VIEWS_FONT_PACKAGE} qttranslations5-l10n)
string(REPLACE ";" ", " _recommends "${TARNWICK_RUNTIME_RECOMMENDS}")
# The service's web site, the default of the "webSite" setting.
set(TARNWICK_HOMEPAGE "https://www.tarnwick-vpn.com")

set(_doc ${CMAKE_BINARY_DIR}/generated/doc)
file(MAKE_DIRECTORY ${_doc})
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${_doc}/changelog @ONLY)
add_custom_command(OUTPUT ${_doc}/changelog.gz
    COMMAND ${TARNWICK_GZIP} -9n -c ${_doc}/changelog > ${_doc}/changelog.gz
    DEPENDS ${_doc}/changelog
    COMMENT "Compressing the package's change log")
add_custom_target(tarnwick_package_doc ALL DEPENDS ${_doc}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${_doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarnwick-vpn COMPONENT package)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tarnwick-vpn COMPONENT package)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick-vpn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped as dh_strip does it, the compiler's comments and notes included
# (cmake/debian/strip.cmake, run on the staged files).
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/strip.cmake)
set(CPACK_TARNWICK_STRIP ${CMAKE_STRIP})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Tarnwick VPN service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Takes an access code, fetches the service's OpenVPN configuration and server
list, and connects the machine through OpenVPN (or PPTP) with root rights
obtained through sudo. Offers a firewall kill switch, a tray icon and a
single running instance per user.

Connecting needs the obfuscating OpenVPN build at /usr/bin/openvpn-obfuscate,
which Debian does not ship.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNWICK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_depends}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${_recommends}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TARNWICK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The binary and its desktop files, and the package's documentation; not the tests' files.
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL Unspecified desktop package)
include(CPack)
