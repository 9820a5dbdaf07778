# Debian's build flags, as `dpkg-buildflags` gives them to a Debian package build: stack
# protector, fortified libc calls, format checks, read-only relocations bound at start-up
# ("hardening=+all"; PIE is the compiler's default). They apply to every target, the client, its
# package and the tests alike. A packager whose build already exports its own flags (debian/rules)
# turns this off with -DTARNWICK_DPKG_BUILDFLAGS=OFF; DEB_BUILD_MAINT_OPTIONS in the environment
# is passed on when set.
option(TARNWICK_DPKG_BUILDFLAGS "Build with the flags of dpkg-buildflags (Debian's hardening)" ON)
if(NOT TARNWICK_DPKG_BUILDFLAGS)
    return()
endif()

find_program(TARNWICK_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
if(NOT TARNWICK_DPKG_BUILDFLAGS_PROGRAM)
    message(FATAL_ERROR "dpkg-buildflags is missing (package dpkg-dev, installed by "
                        "tools/install-deps.sh); -DTARNWICK_DPKG_BUILDFLAGS=OFF builds without it")
endif()

if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
    set(_maint "$ENV{DEB_BUILD_MAINT_OPTIONS}")
else()
    # The file-name map of reproducible builds is left out: the build tree is no package source
    # folder, and the tests' messages name their source files.
    set(_maint "hardening=+all reproducible=-fixfilepath")
endif()

set(_shown "")
foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${_maint}"
                ${TARNWICK_DPKG_BUILDFLAGS_PROGRAM} --get ${_kind}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE _value OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${_kind} failed (${_status})")
    endif()
    string(APPEND _shown " ${_kind}=\"${_value}\"")
    separate_arguments(_value UNIX_COMMAND "${_value}")
    set(_options "")
    foreach(_flag ${_value})
        if(_flag MATCHES "^-O" OR _flag STREQUAL "-g")
            # Optimisation and debug information are the build type's (RelWithDebInfo unless
            # CMAKE_BUILD_TYPE says otherwise).
        elseif(_flag MATCHES "^-D_FORTIFY_SOURCE")
            # Fortified calls need an optimising build; a Debug build would warn in every file.
            list(APPEND _options "$<$<NOT:$<CONFIG:Debug>>:${_flag}>")
        else()
            list(APPEND _options ${_flag})
        endif()
    endforeach()
    if(_kind STREQUAL "LDFLAGS")
        add_link_options(${_options})
    else()
        add_compile_options(${_options})
    endif()
endforeach()
message(STATUS "dpkg-buildflags (${_maint}):${_shown}")
