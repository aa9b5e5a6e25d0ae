# Run by cpack after it has made the package: makes it again with dpkg-deb
# from its own contents, as cmake/deb_archive.cmake says.  The directories
# that cpack's installation made and the members that cpack wrote into the
# package's archive have the modes that the umask of its run left them;
# the package made again has Debian's, whatever that umask was.

include("${CMAKE_CURRENT_LIST_DIR}/deb_archive.cmake")
if(NOT DPKG_DEB)
    message(WARNING "without dpkg-deb the package keeps the modes that cpack's umask gave it")
    return()
endif()

foreach(deb ${CPACK_PACKAGE_FILES})
    if(deb MATCHES "\\.deb$")
        set(root "${CPACK_TOPLEVEL_DIRECTORY}/repack")
        file(REMOVE_RECURSE "${root}")
        execute_process(COMMAND "${DPKG_DEB}" --raw-extract "${deb}" "${root}"
                        COMMAND_ERROR_IS_FATAL ANY)
        build_deb("${root}" "${deb}")
    endif()
endforeach()
