# Kept credentials live in the Secret Service, through libsecret's synchronous calls.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(tarnwick_core PRIVATE PkgConfig::LIBSECRET)

# The desktop entry, which the autostart operation copies from the applications directory.
configure_file(${CMAKE_SOURCE_DIR}/app/tarnwick-vpn.desktop.in
    ${CMAKE_BINARY_DIR}/tarnwick-vpn.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tarnwick-vpn.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
