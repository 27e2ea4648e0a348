# The Debian package. `cpack -G DEB` in the build directory (or the
# `package` target) gives nota_<version>_<arch>.deb, which installs under
# /usr what `cmake --install --strip` installs: the program with the
# trailer of this build's factory settings, the nota-dos link and the
# manual page. A package for a real system is built with its settings as
# factory values (-DNOTA_NETMAIL_DIR=... -DNOTA_SEMAPHORE=...
# -DNOTA_ORIGIN=...), since setup has to rewrite the installed program.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nota)
set(CPACK_PACKAGE_VENDOR "NOTA developers")
set(CPACK_PACKAGE_CONTACT "NOTA developers <nota@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "drops one netmail message into a FidoNet netmail directory")
set(CPACK_PACKAGE_DESCRIPTION
    "NOTA writes one netmail message, given on the command line and standard
input, as a stored-message file (N.msg, FTS-0001) into the netmail
directory of a FidoNet system and refreshes the new-mail semaphore, for
poll messages, file requests and reports from scripts. nota is the OS/2
edition, nota-dos the DOS edition with the setup dialog nota-dos /setup.
The settings live in the program file itself.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(NOTA_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(NOTA_DPKG_SHLIBDEPS)
if(NOTA_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # The program links the C++ and GCC runtimes statically; only the C
  # library is left to depend on.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
endif()

# Debian ships manual pages compressed. The plain pages that
# `cmake --install` puts down are compressed in the package's staging tree,
# the nota-dos link following its page.
find_program(NOTA_GZIP gzip)
mark_as_advanced(NOTA_GZIP)
if(NOTA_GZIP)
  set(NOTA_COMPRESS_MAN_SCRIPT ${CMAKE_BINARY_DIR}/nota_compress_man.cmake)
  file(WRITE ${NOTA_COMPRESS_MAN_SCRIPT} "
set(man1 \"\${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
if(EXISTS \"\${man1}/nota.1\")
  execute_process(COMMAND \"${NOTA_GZIP}\" -9nf \"\${man1}/nota.1\"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"Could not compress \${man1}/nota.1\")
  endif()
  file(REMOVE \"\${man1}/nota-dos.1\")
  file(CREATE_LINK nota.1.gz \"\${man1}/nota-dos.1.gz\" SYMBOLIC)
endif()
")
  set(CPACK_PRE_BUILD_SCRIPTS ${NOTA_COMPRESS_MAN_SCRIPT})
endif()

set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
