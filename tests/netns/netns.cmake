# tarnwick_add_netns_test(NAME name [SOURCES ...] [DRIVER target] [LIBS ...] [TIMEOUT s]
#                         [BED_ARGS ...] [DRIVER_ARGS ...] [ENV K=V ...])
# A netns test: tests/netns/bed.py sets up the namespaces and the test user and runs the driver
# (a Qt Test executable built from SOURCES, or an existing DRIVER target) as that user inside
# the client namespace. Skipped (77) without root or /dev/net/tun.
set(TARNWICK_NETNS_BED ${CMAKE_CURRENT_LIST_DIR}/bed.py)

function(tarnwick_add_netns_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT;DRIVER" "SOURCES;LIBS;BED_ARGS;DRIVER_ARGS;ENV;LABELS" ${ARGN})
    if(T_SOURCES)
        add_executable(${T_NAME} ${T_SOURCES})
        target_link_libraries(${T_NAME} PRIVATE tarnwick_app Qt5::Test Qt5::Network ${T_LIBS})
        target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
        set(T_DRIVER ${T_NAME})
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    # The bed stops the driver and tears down before ctest's own time-out would kill it.
    math(EXPR _bed_timeout "${T_TIMEOUT} - 20")
    add_test(NAME ${T_NAME}
        COMMAND /usr/bin/python3 ${TARNWICK_NETNS_BED} run --timeout ${_bed_timeout} ${T_BED_ARGS}
                -- $<TARGET_FILE:${T_DRIVER}> ${T_DRIVER_ARGS})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "netns;${T_LABELS}" TIMEOUT ${T_TIMEOUT}
        SKIP_RETURN_CODE 77
        ENVIRONMENT "TARNWICK_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARNWICK_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
endfunction()
