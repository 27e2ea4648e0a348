# The Debian package. `cpack -G DEB` in the build directory (or the
# `package` target) gives nota_<version>_<arch>.deb, which installs under
# /usr what `cmake --install --strip` installs: the program with the
# trailer of this build's factory settings, the nota-dos link and the
# manual page; and besides, the copyright file (the MIT license), the
# changelog and lintian's overrides. A package for a real system is built
# with its settings as factory values (-DNOTA_NETMAIL_DIR=...
# -DNOTA_SEMAPHORE=... -DNOTA_ORIGIN=...); a first install gets them, and
# the maintainer scripts in packaging/ carry the installed program's
# settings into the new one on an upgrade or a reinstall.

# Who builds the package puts his own name and address here.
set(NOTA_PACKAGE_MAINTAINER "NOTA developers <nota@example.org>" CACHE STRING
    "Maintainer field of the Debian package: Name <address>")
if(NOT NOTA_PACKAGE_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+[.][^<>@ ]+>$")
  message(FATAL_ERROR "NOTA_PACKAGE_MAINTAINER is not of the form Name <address>: "
                      "${NOTA_PACKAGE_MAINTAINER}")
endif()
# Empty, the package takes the project's version. The package is native
# (no Debian revision), so the version holds no hyphen.
set(NOTA_PACKAGE_VERSION "" CACHE STRING
    "Version of the Debian package (empty: the project's version)")
if(NOTA_PACKAGE_VERSION)
  set(NOTA_DEB_VERSION ${NOTA_PACKAGE_VERSION})
else()
  set(NOTA_DEB_VERSION ${PROJECT_VERSION})
endif()
if(NOT NOTA_DEB_VERSION MATCHES "^[0-9][A-Za-z0-9.+~]*$")
  message(FATAL_ERROR "NOTA_PACKAGE_VERSION is no version of a native Debian "
                      "package (digits first, then letters, digits and . + ~): "
                      "${NOTA_DEB_VERSION}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nota)
set(CPACK_PACKAGE_VERSION ${NOTA_DEB_VERSION})
set(CPACK_PACKAGE_VENDOR "NOTA developers")
set(CPACK_PACKAGE_CONTACT ${NOTA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NOTA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "drops one netmail message into a FidoNet netmail directory")
set(CPACK_PACKAGE_DESCRIPTION
    "NOTA writes one netmail message, given on the command line and standard
input, as a stored-message file (N.msg, FTS-0001) into the netmail
directory of a FidoNet system and refreshes the new-mail semaphore, for
poll messages, file requests and reports from scripts. nota is the OS/2
edition, nota-dos the DOS edition with the setup dialog nota-dos /setup.
The settings live in the program file itself; upgrades keep them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the C library version the program needs, read from the staged
# program when the package is made (package_depends.cmake, below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
if(CMAKE_READELF)
  set(CPACK_NOTA_READELF ${CMAKE_READELF})
else()
  find_program(NOTA_READELF readelf)
  mark_as_advanced(NOTA_READELF)
  set(CPACK_NOTA_READELF ${NOTA_READELF})
endif()
set(CPACK_NOTA_PROGRAM ${CMAKE_INSTALL_BINDIR}/nota)

# preinst keeps the installed program's settings, postinst writes them into
# the new program, postrm removes the kept copy on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/preinst
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The staging tree's directories, whatever the umask of who packs.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# What only the package has goes into the staging tree before it is packed
# (package_files.cmake), and the Depends field is found
# (package_depends.cmake).
find_program(NOTA_GZIP gzip)
mark_as_advanced(NOTA_GZIP)
set(CPACK_NOTA_GZIP ${NOTA_GZIP})
set(CPACK_NOTA_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_NOTA_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(CPACK_NOTA_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
set(CPACK_NOTA_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_files.cmake
    ${PROJECT_SOURCE_DIR}/cmake/package_depends.cmake)

set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
