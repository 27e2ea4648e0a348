# Installs the program under both names. The installed file comes from the
# linker's output, so `cmake --install --strip` can strip it; stripping
# drops appended data, so the trailer is appended only after that, with the
# settings this build was configured with.
include(GNUInstallDirs)

set(NOTA_INSTALLED_PROGRAM
    "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nota")

# The file of an earlier install goes first. Left in place, it would be
# skipped as up to date whenever its time is within a second of the
# linker's output (an install right after a build, or a setup run that
# replaced it), and the step below would append a second trailer to it.
install(CODE "file(REMOVE \"${NOTA_INSTALLED_PROGRAM}\")")

install(TARGETS nota_program RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(NOTA_TRAILER_TOOL $<TARGET_FILE:nota_trailer>)
install(CODE "
  set(program \"${NOTA_INSTALLED_PROGRAM}\")
  execute_process(
    COMMAND \"${NOTA_TRAILER_TOOL}\" --in \"\${program}\" --out \"\${program}\"
            [==[--netmail=${NOTA_NETMAIL_DIR}]==]
            [==[--semaphore=${NOTA_SEMAPHORE}]==]
            [==[--origin=${NOTA_ORIGIN}]==]
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"Could not append the settings trailer to \${program}\")
  endif()
")

# The build directory's nota-dos is a symbolic link to nota; installed as a
# file it stays that link, and the install manifest lists it.
install(FILES ${CMAKE_BINARY_DIR}/nota-dos
        DESTINATION ${CMAKE_INSTALL_BINDIR})
