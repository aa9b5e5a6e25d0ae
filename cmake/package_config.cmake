# Read by cpack before it makes a package of this build.
#
# The package names no moment of its own making: the times of the files in
# it and of its archives are SOURCE_DATE_EPOCH, which, where it is unset,
# is the time of the source's last commit, and without git or outside a
# repository the date of the changelog's latest entry.  Two builds of one
# source give the same bytes.
#
# A program that holds the C++ run-time would embed code that the
# package's control and copyright files do not name: such a build is
# not packaged.

if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_RAZEDIR_STATIC_RUNTIME)
    message(FATAL_ERROR
        "This build links the C++ run-time into the program (RAZEDIR_STATIC_RUNTIME=ON); "
        "make the package from one that does not: cmake --preset package")
endif()

# The tools that cpack and the scripts after it run (readelf, dpkg-deb,
# dpkg-shlibdeps ...) speak the C locale, whatever the packager's: the
# scripts read what these tools write, which another language would change.
set(ENV{LC_ALL} C)

# Days from 1970-01-01 to the date y-m-d of the Gregorian calendar.
function(days_since_epoch y m d out)
    if(m LESS_EQUAL 2)
        math(EXPR y "${y} - 1")
        math(EXPR m "${m} + 9")
    else()
        math(EXPR m "${m} - 3")
    endif()
    math(EXPR era "${y} / 400")
    math(EXPR yoe "${y} - ${era} * 400")
    math(EXPR doy "(153 * ${m} + 2) / 5 + ${d} - 1")
    math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
    math(EXPR days "${era} * 146097 + ${doe} - 719468")
    set(${out} ${days} PARENT_SCOPE)
endfunction()

# The time of the changelog's latest sign-off, "Tue, 22 Dec 2026 12:00:00 +0000".
function(changelog_epoch out)
    file(STRINGS "${CPACK_RAZEDIR_SOURCE_DIR}/docs/changelog" signoff REGEX "^ -- " LIMIT_COUNT 1)
    if(NOT signoff MATCHES
       ">  [A-Za-z]+, ([0-9]+) ([A-Za-z]+) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([+-])([0-9][0-9])([0-9][0-9])$")
        message(FATAL_ERROR "docs/changelog: no date in its latest sign-off")
    endif()
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    set(seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
    set(offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
    list(FIND CPACK_RAZEDIR_MONTHS "${CMAKE_MATCH_2}" month)
    math(EXPR month "${month} + 1")
    days_since_epoch(${year} ${month} ${day} days)
    math(EXPR epoch "${days} * 86400 + ${seconds} - ${offset}")
    set(${out} ${epoch} PARENT_SCOPE)
endfunction()

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(epoch "")
    find_program(GIT git)
    if(GIT)
        # Only the source's own repository: an unpacked source tree may lie
        # inside another one.
        execute_process(COMMAND "${GIT}" -C "${CPACK_RAZEDIR_SOURCE_DIR}" rev-parse --show-toplevel
                        OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        get_filename_component(top "${top}" REALPATH)
        get_filename_component(source "${CPACK_RAZEDIR_SOURCE_DIR}" REALPATH)
        if(top STREQUAL source)
            execute_process(COMMAND "${GIT}" -C "${source}" log -1 --format=%ct
                            OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        endif()
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        changelog_epoch(epoch)
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
