# Run by cpack after it has made the package of a build with debug
# information: makes razedir-dbgsym beside it, as Debian's build tools
# make their debug-symbol packages.  The program in the package is
# stripped but keeps its build ID, which the debuggers look the symbols up
# by, in usr/lib/debug/.build-id/.  It needs dpkg-deb (package dpkg), which
# packs it as cmake/deb_archive.cmake says.

include("${CMAKE_CURRENT_LIST_DIR}/deb_archive.cmake")
find_program(DPKG dpkg)
find_program(READELF readelf)
find_program(OBJCOPY objcopy)
if(NOT DPKG_DEB OR NOT DPKG OR NOT READELF OR NOT OBJCOPY)
    message(WARNING "razedir-dbgsym needs dpkg, dpkg-deb, readelf and objcopy: it is not made")
    return()
endif()

set(program "${CPACK_RAZEDIR_PROGRAM}")
execute_process(COMMAND "${READELF}" -n "${program}" OUTPUT_VARIABLE notes
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${program} has no build ID")
endif()
set(build_id "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
set(debug_file "usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")

set(root "${CPACK_TOPLEVEL_DIRECTORY}/dbgsym")
file(REMOVE_RECURSE "${root}")
file(MAKE_DIRECTORY "${root}/DEBIAN")
get_filename_component(debug_dir "${root}/${debug_file}" DIRECTORY)
file(MAKE_DIRECTORY "${debug_dir}")
execute_process(COMMAND "${OBJCOPY}" --only-keep-debug --compress-debug-sections
                        "${program}" "${root}/${debug_file}"
                COMMAND_ERROR_IS_FATAL ANY)
# Its documentation is the program's, as a link to it.
file(MAKE_DIRECTORY "${root}/usr/share/doc")
file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${root}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym"
     SYMBOLIC)
# objcopy gave it the program's mode, but no one runs it.
file(CHMOD "${root}/${debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

file(MD5 "${root}/${debug_file}" sum)
file(WRITE "${root}/DEBIAN/md5sums" "${sum}  ${debug_file}\n")
file(SIZE "${root}/${debug_file}" size)
math(EXPR kib "(${size} + 1023) / 1024")
set(version "${CPACK_PACKAGE_VERSION}")
execute_process(COMMAND "${DPKG}" --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${root}/DEBIAN/control"
"Package: ${CPACK_PACKAGE_NAME}-dbgsym
Source: ${CPACK_PACKAGE_NAME}
Version: ${version}
Auto-Built-Package: debug-symbols
Architecture: ${arch}
Maintainer: ${CPACK_PACKAGE_CONTACT}
Installed-Size: ${kib}
Depends: ${CPACK_PACKAGE_NAME} (= ${version})
Section: debug
Priority: optional
Description: debug symbols for ${CPACK_PACKAGE_NAME}
Build-Ids: ${build_id}
")

set(ddeb "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}-dbgsym_${version}_${arch}.ddeb")
build_deb("${root}" "${ddeb}")
message(STATUS "- package: ${ddeb} generated.")
