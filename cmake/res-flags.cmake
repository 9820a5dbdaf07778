# Country flags: the SVGs of the npm package flag-icons (MIT licence, pinned in
# tools/flags/package-lock.json), rendered to flags24/ (24 x 17) and flags64/ (64 x 43). The
# build reads them from a folder and needs no network: tools/install-deps.sh fetches the pinned
# package (npm ci, its integrity checked against the lock) into tools/flags/node_modules at
# set-up; -DTARNWICK_FLAG_ICONS_DIR names another folder that holds the package's flags/4x3
# SVGs. The library lacks "GE-AB" and "unknown": their SVGs are drawn in flags24/ of the source
# tree.
find_program(TARNWICK_RSVG_CONVERT rsvg-convert REQUIRED)

set(TARNWICK_FLAG_ICONS_DIR ${CMAKE_SOURCE_DIR}/tools/flags/node_modules/flag-icons/flags/4x3
    CACHE PATH "The folder of flag-icons' 4x3 SVG flags")
if(NOT EXISTS ${TARNWICK_FLAG_ICONS_DIR}/nl.svg)
    message(FATAL_ERROR "The flag icons are not in ${TARNWICK_FLAG_ICONS_DIR}: run "
                        "tools/install-deps.sh, which fetches them, or give "
                        "-DTARNWICK_FLAG_ICONS_DIR=FOLDER")
endif()
# The package fetched at set-up is the one the lock pins (a changed pin needs a new set-up).
set(_fetched ${TARNWICK_FLAG_ICONS_DIR}/../../package.json)
if(EXISTS ${_fetched})
    file(READ ${CMAKE_SOURCE_DIR}/tools/flags/package-lock.json _lock)
    string(JSON _pinned GET "${_lock}" packages node_modules/flag-icons version)
    file(READ ${_fetched} _package)
    string(JSON _version GET "${_package}" version)
    if(NOT _version STREQUAL _pinned)
        message(FATAL_ERROR "${TARNWICK_FLAG_ICONS_DIR} holds flag-icons ${_version}, the lock "
                            "pins ${_pinned}: run tools/install-deps.sh again")
    endif()
endif()

set(TARNWICK_FLAG_CODES
    AD AF AI AL AM AO AQ AR AS AT AU AW AX AZ BB BD BE BF BG BH BI BJ BM BN BO BR BS BT BW BY
    BZ CA CH CI CK CL CM CN CO CR CU CV CW CY CZ DE DJ DK DM DZ EC EE EG EH ER ES ET EU FI FJ
    FM FO FR GA GB GD GE GG GH GI GL GM GN GR GT GU GW GY HK HN HR HT HU IC ID IE IL IM IN IQ
    IR IS IT JE JM JO JP KE KG KH KI KM KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC
    MD ME MF MG MK ML MM MN MO MQ MR MS MT MU MV MW MX MY MZ NA NE NF NG NI NL NO NP NR NU NZ
    OM PA PE PH PK PL PR PS PT PW PY QA RO RS RU RW SA SB SC SD SE SG SH SI SK SL SM SN SO SR
    SV SY SZ TD TG TH TJ TK TL TM TN TO TR TV TW TZ UA UG UK US UY UZ VA VE VN VU WS XK YE YT
    ZA ZM ZW)

set(_flag_svg ${TARNWICK_FLAG_ICONS_DIR})
set(_flag_outputs "")
foreach(_size "24|17" "64|43")
    string(REPLACE "|" ";" _s "${_size}")
    list(GET _s 0 _w)
    list(GET _s 1 _h)
    set(_out_dir ${CMAKE_BINARY_DIR}/generated/res/flags${_w})
    file(MAKE_DIRECTORY ${_out_dir})
    set(_names ${TARNWICK_FLAG_CODES} GE-AB unknown)
    # IN LISTS: the code "IN" would read as a keyword in a plain foreach.
    foreach(_code IN LISTS _names)
        if(_code STREQUAL "GE-AB" OR _code STREQUAL "unknown")
            set(_src ${CMAKE_SOURCE_DIR}/flags24/${_code}.svg)
        else()
            string(TOLOWER ${_code} _lib)
            if(_code STREQUAL "UK")
                set(_lib gb)
            endif()
            set(_src ${_flag_svg}/${_lib}.svg)
        endif()
        set(_out ${_out_dir}/${_code}.png)
        add_custom_command(OUTPUT ${_out}
            COMMAND ${TARNWICK_RSVG_CONVERT} -w ${_w} -h ${_h} -o ${_out} ${_src}
            DEPENDS ${_src}
            COMMENT "")
        list(APPEND _flag_outputs ${_out})
        list(APPEND TARNWICK_GENERATED_RESOURCES "flags${_w}/${_code}.png|${_out}")
    endforeach()
endforeach()

add_custom_target(tarnwick_flags DEPENDS ${_flag_outputs})
list(APPEND TARNWICK_GENERATED_TARGETS tarnwick_flags)
