# What `cmake --install` puts beside the binary (app/CMakeLists.txt installs it and the desktop
# entry): the application icon in the hicolor theme's sizes, rendered from images/tarnwick.svg,
# the SVG itself as the scalable icon, the AppStream metadata, and the manual page, compressed
# as Debian wants it. Everything else the binary needs is in its resource set.
find_program(TARNWICK_GZIP gzip REQUIRED)

set(_icon_svg ${CMAKE_SOURCE_DIR}/images/tarnwick.svg)
set(_icon_out ${CMAKE_BINARY_DIR}/generated/icons)
file(MAKE_DIRECTORY ${_icon_out})
set(_install_outputs "")
foreach(_size 16 22 24 32 48 64 128 256)
    set(_png ${_icon_out}/tarnwick-vpn-${_size}.png)
    add_custom_command(OUTPUT ${_png}
        COMMAND ${TARNWICK_RSVG_CONVERT} -w ${_size} -h ${_size} -a -o ${_png}.fit ${_icon_svg}
        # The logo is not quite square: centred on a transparent square of the theme's size.
        COMMAND ${TARNWICK_IMAGEMAGICK} ${_png}.fit -background none -gravity center
                -extent ${_size}x${_size} PNG32:${_png}
        DEPENDS ${_icon_svg}
        COMMENT "Rendering the ${_size}x${_size} application icon")
    list(APPEND _install_outputs ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
        RENAME tarnwick-vpn.png)
endforeach()
install(FILES ${_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME tarnwick-vpn.svg)

set(_man ${CMAKE_BINARY_DIR}/generated/tarnwick-vpn.1.gz)
add_custom_command(OUTPUT ${_man}
    COMMAND ${TARNWICK_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/app/tarnwick-vpn.1 > ${_man}
    DEPENDS ${CMAKE_SOURCE_DIR}/app/tarnwick-vpn.1
    COMMENT "Compressing the manual page")
list(APPEND _install_outputs ${_man})
install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The AppStream component id is the reversed domain of the service's web site; the desktop
# entry keeps its name, which the autostart entry takes.
install(FILES ${CMAKE_SOURCE_DIR}/app/com.tarnwick_vpn.client.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

add_custom_target(tarnwick_install_files ALL DEPENDS ${_install_outputs})
