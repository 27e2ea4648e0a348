# The DOS package: `cpack` in the DOS build tree (or the `package` target)
# gives nota-<version>-dos.zip, whose top holds (8.3 names, no folder)
# NOTA.EXE with this build's factory settings, the manual as plain text
# (NOTA.TXT: doc/nota.1 read with the number register `dos` set to 1, for
# its DOS paths and files, as ASCII text, which code page 437 shows
# unchanged, with CR LF line ends), the example POLL.BAT and the licence
# (LICENSE.TXT, with CR LF line ends too).
find_program(NOTA_MANDOC mandoc REQUIRED)
mark_as_advanced(NOTA_MANDOC)
set(NOTA_MANUAL_DOS_TEXT ${CMAKE_BINARY_DIR}/NOTA.TXT)
file(WRITE ${CMAKE_BINARY_DIR}/manual_dos.roff ".nr windows 1\n.nr dos 1\n")
add_custom_command(
  OUTPUT ${NOTA_MANUAL_DOS_TEXT}
  COMMAND ${CMAKE_COMMAND} -E cat ${CMAKE_BINARY_DIR}/manual_dos.roff
          ${PROJECT_SOURCE_DIR}/doc/nota.1 > ${CMAKE_BINARY_DIR}/nota-dos-manual.1
  COMMAND ${NOTA_MANDOC} -T ascii -O width=78 ${CMAKE_BINARY_DIR}/nota-dos-manual.1
          > ${CMAKE_BINARY_DIR}/nota-dos-manual.txt
  COMMAND ${NOTA_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/dos_text.py
          ${CMAKE_BINARY_DIR}/nota-dos-manual.txt ${NOTA_MANUAL_DOS_TEXT}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/nota.1 ${PROJECT_SOURCE_DIR}/cmake/dos_text.py
  COMMENT "Writing the manual for DOS as plain text"
  VERBATIM)
add_custom_target(nota_manual_dos ALL DEPENDS ${NOTA_MANUAL_DOS_TEXT})

install(PROGRAMS ${NOTA_DOS_FINISHED} DESTINATION .)
install(FILES ${NOTA_MANUAL_DOS_TEXT} ${PROJECT_SOURCE_DIR}/examples/dos/POLL.BAT
        DESTINATION .)
# The licence as a DOS text too.
foreach(licence LICENSE LICENSE.txt LICENSE.md COPYING)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${licence})
    set(NOTA_LICENCE_DOS_TEXT ${CMAKE_BINARY_DIR}/LICENSE.TXT)
    add_custom_command(
      OUTPUT ${NOTA_LICENCE_DOS_TEXT}
      COMMAND ${NOTA_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/dos_text.py
              ${PROJECT_SOURCE_DIR}/${licence} ${NOTA_LICENCE_DOS_TEXT}
      DEPENDS ${PROJECT_SOURCE_DIR}/${licence} ${PROJECT_SOURCE_DIR}/cmake/dos_text.py
      VERBATIM)
    add_custom_target(nota_licence_dos ALL DEPENDS ${NOTA_LICENCE_DOS_TEXT})
    install(FILES ${NOTA_LICENCE_DOS_TEXT} DESTINATION .)
    break()
  endif()
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME nota)
set(CPACK_PACKAGE_VENDOR "NOTA developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "drops one netmail message into a FidoNet netmail directory")
set(CPACK_PACKAGE_FILE_NAME nota-${PROJECT_VERSION}-dos)
set(CPACK_STRIP_FILES OFF)
# DOS names: the files lie at the top of the ZIP, not in a folder
# nota-<version>-dos.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# The same bytes wherever and whenever it is built (package_zip.py).
set(CPACK_NOTA_PYTHON3 ${NOTA_PYTHON3})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_zip.cmake)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
include(CPack)
