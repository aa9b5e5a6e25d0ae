# How the scripts that cpack runs after it has made the package
# (cmake/repack.cmake, cmake/dbgsym.cmake) make a Debian package of a tree:
# with dpkg-deb (package dpkg), which they look for as DPKG_DEB, from the
# tree's contents alone, so that its bytes do not depend on the umask, the
# time zone or the locale of the build.

find_program(DPKG_DEB dpkg-deb)

# Makes the package deb of root, whose control files are in root/DEBIAN.
# The umask the tree was made under gave its entries their modes: here
# every directory gets 0755, every file that anyone may run 0755 and every
# other file 0644, as Debian's policy wants them, and every entry the time
# SOURCE_DATE_EPOCH.  dpkg-deb then writes the entries in the order of
# their names, owned by root, and each member of the archive with mode
# 0644 and that time.
function(build_deb root deb)
    on_each_found("${root}" -type d -exec chmod 0755)
    on_each_found("${root}" -type f -perm /111 -exec chmod 0755)
    on_each_found("${root}" -type f ! -perm /111 -exec chmod 0644)
    on_each_found("${root}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}")
    execute_process(COMMAND "${DPKG_DEB}" --root-owner-group -Zxz --build "${root}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Runs find on root with the tests and the -exec command given, which gets
# the entries that pass all at once.
function(on_each_found root)
    execute_process(COMMAND find "${root}" ${ARGN} {} + COMMAND_ERROR_IS_FATAL ANY)
endfunction()
