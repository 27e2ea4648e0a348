# Installs the program under both names. The installed file comes from the
# linker's output, so `cmake --install --strip` can strip it; stripping
# drops appended data, so the trailer is appended only after that, with the
# settings this build was configured with.
include(GNUInstallDirs)

install(TARGETS nota_program RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(NOTA_TRAILER_TOOL $<TARGET_FILE:nota_trailer>)
install(CODE "
  set(program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nota\")
  execute_process(
    COMMAND \"${NOTA_TRAILER_TOOL}\" --in \"\${program}\" --out \"\${program}\"
            --netmail [==[${NOTA_NETMAIL_DIR}]==]
            --semaphore [==[${NOTA_SEMAPHORE}]==]
            --origin [==[${NOTA_ORIGIN}]==]
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"Could not append the settings trailer to \${program}\")
  endif()
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nota-dos\")
  file(CREATE_LINK nota
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nota-dos\"
       SYMBOLIC)
")
