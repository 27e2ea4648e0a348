# The Windows package. `cpack -G ZIP` in the Windows build tree (or the
# `package` target) gives nota-<version>-win64.zip (x64) or
# nota-<version>-win32.zip (32-bit x86): nota.exe and nota-dos.exe with this
# build's factory settings in their trailers (two copies: a ZIP holds no
# links), nota-settings.exe, README.txt and LICENSE.txt and the manuals as
# HTML, made from doc/nota.1 and doc/nota-settings.1 with the build
# machine's mandoc.
set(NOTA_MANUAL_HTML ${CMAKE_BINARY_DIR}/nota.html)
find_program(NOTA_MANDOC mandoc REQUIRED)
mark_as_advanced(NOTA_MANDOC)
# The manual for Windows: the page read with the number register `windows`
# set to 1, which puts its Windows text where it differs from the Linux
# text (paths, the twin files, the write-back, batch files).
set(NOTA_MANUAL_WINDOWS ${CMAKE_BINARY_DIR}/nota-windows.1)
file(WRITE ${CMAKE_BINARY_DIR}/manual_windows.roff ".nr windows 1\n")
add_custom_command(
  OUTPUT ${NOTA_MANUAL_HTML}
  COMMAND ${CMAKE_COMMAND} -E cat ${CMAKE_BINARY_DIR}/manual_windows.roff
          ${PROJECT_SOURCE_DIR}/doc/nota.1 > ${NOTA_MANUAL_WINDOWS}
  COMMAND ${NOTA_MANDOC} -T html ${NOTA_MANUAL_WINDOWS} > ${NOTA_MANUAL_HTML}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/nota.1
  COMMENT "Writing the manual for Windows as HTML")
add_custom_target(nota_manual_html ALL DEPENDS ${NOTA_MANUAL_HTML})
# nota-settings' page, the same way.
set(NOTA_SETTINGS_MANUAL_HTML ${CMAKE_BINARY_DIR}/nota-settings.html)
add_custom_command(
  OUTPUT ${NOTA_SETTINGS_MANUAL_HTML}
  COMMAND ${CMAKE_COMMAND} -E cat ${CMAKE_BINARY_DIR}/manual_windows.roff
          ${PROJECT_SOURCE_DIR}/doc/nota-settings.1 > ${CMAKE_BINARY_DIR}/nota-settings-windows.1
  COMMAND ${NOTA_MANDOC} -T html ${CMAKE_BINARY_DIR}/nota-settings-windows.1
          > ${NOTA_SETTINGS_MANUAL_HTML}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/nota-settings.1
  COMMENT "Writing nota-settings' manual for Windows as HTML")
add_custom_target(nota_settings_manual_html ALL DEPENDS ${NOTA_SETTINGS_MANUAL_HTML})

# The finished programs as the build made them: stripped before their
# trailer went on (stripping now would take it off).
install(PROGRAMS ${NOTA_FINISHED} ${NOTA_FINISHED_DOS} $<TARGET_FILE:nota_settings>
        DESTINATION .)
# The text files as Windows has them: .txt, with CR LF line ends. The
# README is Windows' own (doc/README-windows.txt.in, naming this ZIP's
# folder), not the source tree's.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(NOTA_WINDOWS_FLAVOUR win32)
else()
  set(NOTA_WINDOWS_FLAVOUR win64)
endif()
set(NOTA_ZIP_FOLDER nota-${PROJECT_VERSION}-${NOTA_WINDOWS_FLAVOUR})
configure_file(${PROJECT_SOURCE_DIR}/doc/README-windows.txt.in
               ${CMAKE_BINARY_DIR}/zip/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/zip/LICENSE.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/zip/README.txt ${CMAKE_BINARY_DIR}/zip/LICENSE.txt
        ${NOTA_MANUAL_HTML} ${NOTA_SETTINGS_MANUAL_HTML} DESTINATION .)
# The example batch file calls the nota.exe of the folder above its own.
install(FILES ${PROJECT_SOURCE_DIR}/examples/poll.bat DESTINATION examples)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME nota)
set(CPACK_PACKAGE_VENDOR "NOTA developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "drops one netmail message into a FidoNet netmail directory")
set(CPACK_PACKAGE_FILE_NAME ${NOTA_ZIP_FOLDER})
set(CPACK_STRIP_FILES OFF)
# The ZIP's bytes depend on its files alone: package_zip.cmake packs what
# cpack wrote again, in a fixed order, with fixed times and modes.
find_program(NOTA_PYTHON3 python3 REQUIRED)
set(CPACK_NOTA_PYTHON3 ${NOTA_PYTHON3})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_zip.cmake)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
include(CPack)
