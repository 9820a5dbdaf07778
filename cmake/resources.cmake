# The resource set, the library tarnwick_resources. The QML views, the scripts and the empty
# qt.conf are taken from the source folders; images, flags and the compiled translation are
# build output (see the files included below). One generated .qrc lists them all under their
# resource paths. Q_INIT_RESOURCE(tarnwick) (app/resources.h) keeps the linker from dropping it.
set(_gen ${CMAKE_BINARY_DIR}/generated)

# The font the views are drawn for: their "Arial" is Liberation Sans, which has Arial's
# metrics. The package recommends it; the views' text-fit test runs with it and without it.
set(TARNWICK_VIEWS_FONT_PACKAGE fonts-liberation)
file(MAKE_DIRECTORY ${_gen})

file(GLOB _res_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/mainQml/*.qml
    ${CMAKE_SOURCE_DIR}/ConnectionWindow/*.qml
    ${CMAKE_SOURCE_DIR}/UserWindow/*.qml
    ${CMAKE_SOURCE_DIR}/SettingsWindow/*.qml
    ${CMAKE_SOURCE_DIR}/scripts/*)
list(APPEND _res_files qt/etc/qt.conf)

# Build-time resources: other cmake files append "alias|absolute path" pairs to
# TARNWICK_GENERATED_RESOURCES and targets to TARNWICK_GENERATED_TARGETS.
set(TARNWICK_GENERATED_RESOURCES "")
set(TARNWICK_GENERATED_TARGETS "")
file(GLOB _res_parts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/res-*.cmake)
foreach(_part ${_res_parts})
    include(${_part})
endforeach()

set(_qrc "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
set(_deps "")
foreach(_f ${_res_files})
    string(APPEND _qrc "  <file alias=\"${_f}\">${CMAKE_SOURCE_DIR}/${_f}</file>\n")
    list(APPEND _deps ${CMAKE_SOURCE_DIR}/${_f})
endforeach()
foreach(_pair ${TARNWICK_GENERATED_RESOURCES})
    string(REPLACE "|" ";" _pl "${_pair}")
    list(GET _pl 0 _alias)
    list(GET _pl 1 _path)
    string(APPEND _qrc "  <file alias=\"${_alias}\">${_path}</file>\n")
    list(APPEND _deps ${_path})
endforeach()
string(APPEND _qrc "</qresource>\n</RCC>\n")
file(WRITE ${_gen}/tarnwick.qrc.in "${_qrc}")
configure_file(${_gen}/tarnwick.qrc.in ${_gen}/tarnwick.qrc COPYONLY)

set(_rcc_out ${_gen}/qrc_tarnwick.cpp)
add_custom_command(OUTPUT ${_rcc_out}
    COMMAND Qt5::rcc --name tarnwick --output ${_rcc_out} ${_gen}/tarnwick.qrc
    DEPENDS ${_gen}/tarnwick.qrc ${_deps} ${TARNWICK_GENERATED_TARGETS}
    COMMENT "Compiling the resource set")

# The views compiled ahead of time by qmlcachegen (Qt Quick Compiler), so that a start loads
# their compiled units instead of parsing and compiling every file. The files stay in the
# resource set (directory imports and the translation read them); the engine takes the
# compiled unit of a qrc: path through the loader's lookup, which Q_INIT_RESOURCE(tarnwick_views)
# registers (app/resources.h). The loader is written for a copy of the set's .qrc named
# tarnwick_views.qrc, mapped onto the set itself.
find_package(Qt5QuickCompiler REQUIRED)
find_program(TARNWICK_QMLCACHEGEN qmlcachegen
    PATHS ${_qt5Core_install_prefix}/lib/qt5/bin NO_DEFAULT_PATH REQUIRED)
configure_file(${_gen}/tarnwick.qrc.in ${_gen}/tarnwick_views.qrc COPYONLY)
# qmlcachegen writes into this folder but makes none; Ninja makes an output's folder itself,
# the Makefiles do not.
file(MAKE_DIRECTORY ${_gen}/qmlcache)
set(_units "")
foreach(_f ${_res_files})
    if(_f MATCHES "\\.qml$")
        string(REGEX REPLACE "[/.]" "_" _unit_name "${_f}")
        set(_unit ${_gen}/qmlcache/${_unit_name}.cpp)
        add_custom_command(OUTPUT ${_unit}
            COMMAND ${TARNWICK_QMLCACHEGEN} --resource=${_gen}/tarnwick_views.qrc
                    ${CMAKE_SOURCE_DIR}/${_f} -o ${_unit}
            DEPENDS ${CMAKE_SOURCE_DIR}/${_f} ${_gen}/tarnwick_views.qrc
            COMMENT "Compiling ${_f} ahead of time")
        list(APPEND _units ${_unit})
    endif()
endforeach()
set(_loader ${_gen}/qmlcache/qmlcache_loader.cpp)
add_custom_command(OUTPUT ${_loader}
    COMMAND ${TARNWICK_QMLCACHEGEN}
            --resource-file-mapping=${_gen}/tarnwick_views.qrc=${_gen}/tarnwick.qrc
            ${_gen}/tarnwick_views.qrc -o ${_loader}
    DEPENDS ${_gen}/tarnwick_views.qrc
    COMMENT "Writing the loader of the compiled views")

add_library(tarnwick_resources STATIC ${_rcc_out} ${_units} ${_loader})
target_link_libraries(tarnwick_resources PUBLIC Qt5::Core Qt5::Qml)
