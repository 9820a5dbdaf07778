# Builds one probe target: -DBUILD_DIR=... -DTARGET=... -DEXPECT=builds|<header>. With a header
# the build must fail because that header is not found.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(EXPECT STREQUAL "builds")
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "${TARGET} should build:\n${_out}")
    endif()
    message(STATUS "${TARGET} builds")
    return()
endif()
if(_rc EQUAL 0)
    message(FATAL_ERROR "${TARGET} built, but it includes ${EXPECT}, which its library must not see")
endif()
string(FIND "${_out}" "${EXPECT}: No such file or directory" _at)
if(_at LESS 0)
    message(FATAL_ERROR "${TARGET} failed, but not because ${EXPECT} was not found:\n${_out}")
endif()
message(STATUS "${TARGET} refused: ${EXPECT} is not on its include path")
