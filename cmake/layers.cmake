# The C++ folders are layers, bottom up; each is one static library with an explicit source list.
#
#   tarnwick_library(NAME tarnwick_x FOLDER x SOURCES a.cpp a.h ... [LINKS lower libraries]
#                    [QT Qt modules] [PRIVATE private link items])
#
# The library's include path is a staging folder of the build tree that holds one link, named
# after the folder, to the source folder; linking a lower library adds that one's staging folder.
# So "x/a.h" is found from x/ and from every layer above it, and an include of a header of a
# higher or a sibling layer does not build. Each library is recorded with the folders it may
# include in the global property TARNWICK_LAYERS ("folder:lower,folders"), which the layout
# checks under tests/layout read.
#
# A new layer (the speed-test library, for instance) is a folder with a CMakeLists.txt that
# calls tarnwick_library, added in its place among the add_subdirectory calls of the top-level
# CMakeLists.txt.
function(tarnwick_library)
    cmake_parse_arguments(L "" "NAME;FOLDER" "SOURCES;LINKS;QT;PRIVATE" ${ARGN})
    set(_stage ${CMAKE_BINARY_DIR}/include/${L_FOLDER})
    file(MAKE_DIRECTORY ${_stage})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${L_FOLDER} ${_stage}/${L_FOLDER} SYMBOLIC)

    add_library(${L_NAME} STATIC ${L_SOURCES})
    target_include_directories(${L_NAME} PUBLIC ${_stage})
    set(_qt "")
    foreach(_m ${L_QT})
        list(APPEND _qt Qt5::${_m})
    endforeach()
    target_link_libraries(${L_NAME} PUBLIC ${L_LINKS} ${_qt})
    if(L_PRIVATE)
        target_link_libraries(${L_NAME} PRIVATE ${L_PRIVATE})
    endif()
    set_property(GLOBAL PROPERTY TARNWICK_FOLDER_OF_${L_NAME} ${L_FOLDER})

    # The folders below, through every library linked.
    set(_below "")
    foreach(_lib ${L_LINKS})
        get_property(_folder GLOBAL PROPERTY TARNWICK_FOLDER_OF_${_lib})
        get_property(_lower GLOBAL PROPERTY TARNWICK_BELOW_${_lib})
        list(APPEND _below ${_folder} ${_lower})
    endforeach()
    list(REMOVE_DUPLICATES _below)
    set_property(GLOBAL PROPERTY TARNWICK_BELOW_${L_NAME} ${_below})
    string(REPLACE ";" "," _text "${_below}")
    set_property(GLOBAL APPEND PROPERTY TARNWICK_LAYERS "${L_FOLDER}:${_text}")
endfunction()
