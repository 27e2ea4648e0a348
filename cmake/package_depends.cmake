# The Depends field of the Debian package: the C library version its
# program needs, the highest GLIBC_x.y among the program's version needs.
# debian/rules runs it, once the program is installed in the package's
# tree:
#
#   cmake -DPROGRAM=debian/nota/usr/bin/nota -DSUBSTVARS=debian/nota.substvars
#         -P cmake/package_depends.cmake
#
# and it adds shlibs:Depends=libc6 (>= x.y) to SUBSTVARS. readelf reads
# that from the program of any architecture, so a cross build gets its
# own, where dpkg-shlibdeps knows only the libraries of the architectures
# installed.
#
# The program links the C++ and GCC runtimes statically, so the C library
# (libc.so.6, libm.so.6 and the dynamic loader, all from libc6) is all it
# needs at run time. Any other shared library stops the build: the package
# would not name it.
if(NOT PROGRAM OR NOT SUBSTVARS)
  message(FATAL_ERROR "usage: cmake -DPROGRAM=FILE -DSUBSTVARS=FILE -P package_depends.cmake")
endif()
find_program(NOTA_READELF readelf)
if(NOT NOTA_READELF)
  message(FATAL_ERROR "The package needs readelf (binutils) to find the C library "
                      "version its program needs")
endif()
# readelf's words are read below: in the C locale, whatever the packer's.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C
                        "${NOTA_READELF}" --wide --dynamic --version-info "${PROGRAM}"
                OUTPUT_VARIABLE info RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NOTA_READELF} could not read ${PROGRAM}")
endif()

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${info}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" library "${entry}")
  if(NOT library MATCHES "^(libc\\.so\\.6|libm\\.so\\.6|ld-linux[-a-z0-9_]*\\.so\\.[0-9]+|ld64\\.so\\.[0-9]+)$")
    message(FATAL_ERROR "${PROGRAM} needs ${library}, which is not the C library's; "
                        "the package would not depend on it")
  endif()
endforeach()

set(highest "")
string(REGEX MATCHALL "Name: GLIBC_[0-9][0-9.]*" versions "${info}")
foreach(version IN LISTS versions)
  string(REPLACE "Name: GLIBC_" "" version "${version}")
  if(NOT highest OR version VERSION_GREATER highest)
    set(highest ${version})
  endif()
endforeach()
if(NOT highest)
  message(FATAL_ERROR "${PROGRAM} names no GLIBC_ version it needs")
endif()
set(depends "libc6 (>= ${highest})")
file(APPEND "${SUBSTVARS}" "shlibs:Depends=${depends}\n")
message(STATUS "Depends: ${depends}")
