# The tests' support library and the one way to add a test:
#
#   tarnwick_add_test(NAME folder_name LABELS unit|qml|netns|e2e [TIMEOUT s]
#                     SOURCES tst_name.cpp ... [LIBS ...]   a Qt Test executable of its own
#                   | DRIVER target                        or one another entry built
#                   | COMMAND program args...              or a program that is no test target
#                     [LAUNCHER private-net keyring display | netns [keyring] [display]]
#                     (keyring:locked, keyring:refusing or keyring:absent for a secret store in
#                     that state)
#                     [ARGS test arguments...] [BED_ARGS bed arguments...] [ENV K=V ...])
#
# Names are "<folder>_<name>" after the test folder and the source tst_<name>.cpp; a second
# entry of one executable adds what it runs ("service_requestmanager_retry"). Every test runs
# through a launcher: tarnwick-test-launcher (tests/support/launcher.cpp) gives it a private
# home, and with LAUNCHER any of a private network, a private session bus with a secret store
# and a display; LAUNCHER netns runs it in the network-namespace bed (tests/support/netns) as
# the bed's test user instead, with the label netns (with keyring or display, the launcher runs
# inside the bed in front of the test). Tests that cannot run here exit 77 and are reported as
# skipped.

set(_stage ${CMAKE_BINARY_DIR}/include/tests/tests)
file(MAKE_DIRECTORY ${_stage})
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/tests/support ${_stage}/support SYMBOLIC)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/tests/fixtures ${_stage}/fixtures SYMBOLIC)

add_library(tarnwick_testsupport STATIC
    ${CMAKE_SOURCE_DIR}/tests/support/loopgap.h
    ${CMAKE_SOURCE_DIR}/tests/support/recordingroot.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/recordingroot.h
    ${CMAKE_SOURCE_DIR}/tests/support/settingsfile.h
    ${CMAKE_SOURCE_DIR}/tests/support/testsupport.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/testfonts.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/testfonts.h
    ${CMAKE_SOURCE_DIR}/tests/support/testsupport.h
    ${CMAKE_SOURCE_DIR}/tests/support/textfit.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/textfit.h
    ${CMAKE_SOURCE_DIR}/tests/support/viewsession.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/viewsession.h
    ${CMAKE_SOURCE_DIR}/tests/support/xvfbdisplay.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/xvfbdisplay.h
    ${CMAKE_SOURCE_DIR}/tests/support/netns/drivertools.h
    ${CMAKE_SOURCE_DIR}/tests/support/xwindows.h
    ${CMAKE_SOURCE_DIR}/tests/support/netns/bedsession.h
    ${CMAKE_SOURCE_DIR}/tests/support/netns/bedtools.h
    ${CMAKE_SOURCE_DIR}/tests/support/netns/netnsbed.h
    ${CMAKE_SOURCE_DIR}/tests/fixtures/standin.h)
target_include_directories(tarnwick_testsupport PUBLIC ${CMAKE_BINARY_DIR}/include/tests)
target_link_libraries(tarnwick_testsupport PUBLIC tarnwick_app Qt5::Test Qt5::Quick)

add_executable(tarnwick-test-launcher ${CMAKE_SOURCE_DIR}/tests/support/launcher.cpp)
target_link_libraries(tarnwick-test-launcher PRIVATE tarnwick_testsupport)

set(TARNWICK_NETNS_BED ${CMAKE_SOURCE_DIR}/tests/support/netns/bed.py)

function(tarnwick_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT;DRIVER"
        "SOURCES;LABELS;ENV;LIBS;COMMAND;LAUNCHER;ARGS;BED_ARGS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    if(T_SOURCES)
        add_executable(${T_NAME} ${T_SOURCES})
        target_link_libraries(${T_NAME} PRIVATE tarnwick_testsupport ${T_LIBS})
        set(T_DRIVER ${T_NAME})
    endif()
    if(T_DRIVER)
        set(_program $<TARGET_FILE:${T_DRIVER}>)
    elseif(T_COMMAND)
        set(_program ${T_COMMAND})
    else()
        message(FATAL_ERROR "tarnwick_add_test(${T_NAME}): SOURCES, DRIVER or COMMAND")
    endif()

    if("netns" IN_LIST T_LAUNCHER)
        # The bed stops the driver and tears down before ctest's own time-out would kill it.
        math(EXPR _bed_timeout "${T_TIMEOUT} - 20")
        # A display or a secret store inside the bed: the launcher runs there in front of the
        # driver.
        set(_inner)
        foreach(_l ${T_LAUNCHER})
            if(_l MATCHES "^(keyring(:(locked|refusing|absent))?|display)$")
                string(REPLACE ":" "=" _l "${_l}")
                list(APPEND _inner --launcher-arg=--${_l})
            elseif(NOT _l STREQUAL "netns")
                message(FATAL_ERROR "tarnwick_add_test(${T_NAME}): ${_l} does not go with netns")
            endif()
        endforeach()
        if(_inner)
            list(PREPEND _inner --launcher $<TARGET_FILE:tarnwick-test-launcher>)
        endif()
        set(_command /usr/bin/python3 ${TARNWICK_NETNS_BED} run --timeout ${_bed_timeout}
            ${_inner} ${T_BED_ARGS} --)
        list(APPEND T_LABELS netns)
        list(REMOVE_DUPLICATES T_LABELS)
    else()
        set(_command $<TARGET_FILE:tarnwick-test-launcher>)
        foreach(_l ${T_LAUNCHER})
            if(NOT _l MATCHES "^(private-net|keyring(:(locked|refusing|absent))?|display)$")
                message(FATAL_ERROR "tarnwick_add_test(${T_NAME}): unknown launcher ${_l}")
            endif()
            string(REPLACE ":" "=" _l "${_l}")
            list(APPEND _command --${_l})
        endforeach()
        list(APPEND _command --)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${_command} ${_program} ${T_ARGS})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
        SKIP_RETURN_CODE 77
        ENVIRONMENT "TARNWICK_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARNWICK_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
endfunction()

# tarnwick_goldens_qrc(OUT_VAR PREFIX FILE...)
# Compiles golden files into a test as the resources PREFIX/NAME: the bed's test user may not
# read the source tree. OUT_VAR receives the generated source to add to the test.
function(tarnwick_goldens_qrc out prefix)
    string(MAKE_C_IDENTIFIER "${prefix}" _id)
    set(_qrc "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/${prefix}\">\n")
    foreach(_g ${ARGN})
        get_filename_component(_n ${_g} NAME)
        string(APPEND _qrc "  <file alias=\"${_n}\">${_g}</file>\n")
    endforeach()
    string(APPEND _qrc "</qresource>\n</RCC>\n")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${_id}.qrc.in "${_qrc}")
    configure_file(${CMAKE_CURRENT_BINARY_DIR}/${_id}.qrc.in ${CMAKE_CURRENT_BINARY_DIR}/${_id}.qrc
        COPYONLY)
    qt5_add_resources(_rcc ${CMAKE_CURRENT_BINARY_DIR}/${_id}.qrc)
    set(${out} ${_rcc} PARENT_SCOPE)
endfunction()
