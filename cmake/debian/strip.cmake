# Run by CPack on the staged files before it packs them (CPACK_PRE_BUILD_SCRIPTS): every
# program loses its symbols and the compiler's .comment and .note sections, as dh_strip does.
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
if(NOT _files)
    message(FATAL_ERROR "no program to strip under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(_file ${_files})
    execute_process(
        COMMAND ${CPACK_TARNWICK_STRIP} --remove-section=.comment --remove-section=.note ${_file}
        RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
        message(FATAL_ERROR "strip ${_file} failed (${_status})")
    endif()
endforeach()
