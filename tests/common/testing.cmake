# tarnwick_add_test(NAME name SOURCES a.cpp ... LABELS unit|qml|netns|e2e [TIMEOUT s] [ENV K=V ...])
# A Qt Test executable over the shared library and the helpers of tests/common. netns tests
# exit 77 when they cannot run (no root, no /dev/net/tun); ctest reports them as skipped.
if(NOT TARGET tarnwick_testsupport)
    add_library(tarnwick_testsupport STATIC
        ${CMAKE_SOURCE_DIR}/tests/common/testsupport.cpp
        ${CMAKE_SOURCE_DIR}/tests/common/testsupport.h)
    target_link_libraries(tarnwick_testsupport PUBLIC tarnwick_app Qt5::Test)
endif()

function(tarnwick_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LABELS;ENV;LIBS;COMMAND" ${ARGN})
    if(T_COMMAND)
        add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
    else()
        add_executable(${T_NAME} ${T_SOURCES})
        target_link_libraries(${T_NAME} PRIVATE tarnwick_app tarnwick_testsupport Qt5::Test ${T_LIBS})
        add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
        SKIP_RETURN_CODE 77
        ENVIRONMENT "TARNWICK_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARNWICK_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
endfunction()
