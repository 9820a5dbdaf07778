# The Russian translation, compiled from translations/TarnwickVPN_ru.ts at build time.
set(_ts ${CMAKE_SOURCE_DIR}/translations/TarnwickVPN_ru.ts)
set(_qm_dir ${CMAKE_BINARY_DIR}/generated/res/translations)
set(_qm ${_qm_dir}/TarnwickVPN_ru.qm)
file(MAKE_DIRECTORY ${_qm_dir})
add_custom_command(OUTPUT ${_qm}
    COMMAND Qt5::lrelease -silent ${_ts} -qm ${_qm}
    DEPENDS ${_ts}
    COMMENT "Compiling the Russian translation")
add_custom_target(tarnwick_translations DEPENDS ${_qm})
list(APPEND TARNWICK_GENERATED_RESOURCES "translations/TarnwickVPN_ru.qm|${_qm}")
list(APPEND TARNWICK_GENERATED_TARGETS tarnwick_translations)
