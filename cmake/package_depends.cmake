# Run by CPack once the package's files are staged, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): the Depends field names the C library version
# the staged program needs, the highest GLIBC_x.y among its version needs.
# readelf reads that from the program of any architecture, so a cross
# build gets its own, where dpkg-shlibdeps knows only the build machine's
# libraries.
#
# The program links the C++ and GCC runtimes statically, so the C library
# (libc.so.6, libm.so.6 and the dynamic loader, all from libc6) is all it
# needs at run time. Any other shared library stops the packing: the
# package would not name it.
set(program "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_NOTA_PROGRAM}")
if(NOT CPACK_NOTA_READELF)
  message(FATAL_ERROR "The package needs readelf (binutils) to find the C library "
                      "version its program needs")
endif()
# readelf's words are read below: in the C locale, whatever the packer's.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C
                        "${CPACK_NOTA_READELF}" --wide --dynamic --version-info "${program}"
                OUTPUT_VARIABLE info RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${CPACK_NOTA_READELF} could not read ${program}")
endif()

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${info}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" library "${entry}")
  if(NOT library MATCHES "^(libc\\.so\\.6|libm\\.so\\.6|ld-linux[-a-z0-9_]*\\.so\\.[0-9]+|ld64\\.so\\.[0-9]+)$")
    message(FATAL_ERROR "${program} needs ${library}, which is not the C library's; "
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
  message(FATAL_ERROR "${program} names no GLIBC_ version it needs")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${highest})")
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
