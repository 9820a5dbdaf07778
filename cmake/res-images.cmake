# The images of the views: SVG sources in images/, rendered at build time to the pixel sizes the
# views are laid out for. Icon files (.ico) are written by ImageMagick from a rendered PNG.
find_program(TARNWICK_RSVG_CONVERT rsvg-convert REQUIRED)
# Debian's real ImageMagick binary; a "convert" earlier on PATH may be a wrapper of something else.
find_program(TARNWICK_IMAGEMAGICK NAMES convert-im6.q16 convert PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TARNWICK_IMAGEMAGICK)
    find_program(TARNWICK_IMAGEMAGICK convert REQUIRED)
endif()

set(_img_src ${CMAKE_SOURCE_DIR}/images)
set(_img_out ${CMAKE_BINARY_DIR}/generated/res/images)
file(MAKE_DIRECTORY ${_img_out})

# source | resource alias | width | height
set(_images
    "bigLogo|images/bigLogo.png|92|91"
    "Shield_disconnected|images/Shield_disconnected.png|59|72"
    "Shield_loading|images/Shield_loading.png|59|72"
    "Shield_connected|images/Shield_connected.png|59|72"
    "buy|images/buy.png|22|25"
    "support|images/support.ico|27|27"
    "setting|images/setting.png|27|27"
    "question_mark|images/question_mark.png|13|13"
    "arr_left|images/arr_left.ico|24|24"
    "arr_right|images/arr_right.ico|24|24"
    "tarnwick|tarnwick.png|66|65")

set(_img_outputs "")
foreach(_row ${_images})
    string(REPLACE "|" ";" _r "${_row}")
    list(GET _r 0 _name)
    list(GET _r 1 _alias)
    list(GET _r 2 _w)
    list(GET _r 3 _h)
    get_filename_component(_file ${_alias} NAME)
    set(_out ${_img_out}/${_file})
    if(_file MATCHES "\\.ico$")
        set(_png ${_img_out}/${_name}.ico.png)
        add_custom_command(OUTPUT ${_out}
            COMMAND ${TARNWICK_RSVG_CONVERT} -w ${_w} -h ${_h} -o ${_png} ${_img_src}/${_name}.svg
            COMMAND ${TARNWICK_IMAGEMAGICK} ${_png} -background none ${_out}
            DEPENDS ${_img_src}/${_name}.svg
            COMMENT "Rendering ${_alias}")
    else()
        add_custom_command(OUTPUT ${_out}
            COMMAND ${TARNWICK_RSVG_CONVERT} -w ${_w} -h ${_h} -o ${_out} ${_img_src}/${_name}.svg
            DEPENDS ${_img_src}/${_name}.svg
            COMMENT "Rendering ${_alias}")
    endif()
    list(APPEND _img_outputs ${_out})
    list(APPEND TARNWICK_GENERATED_RESOURCES "${_alias}|${_out}")
endforeach()

add_custom_target(tarnwick_images DEPENDS ${_img_outputs})
list(APPEND TARNWICK_GENERATED_TARGETS tarnwick_images)
