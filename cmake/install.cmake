# Installs the program under both names. The installed file comes from the
# linker's output, so `cmake --install --strip` can strip it; stripping
# drops appended data, so the trailer is appended only after that.
#
# The trailer is the sysop's settings when the program being replaced holds
# valid ones (its magic sits 170 bytes before its end): a new build
# installed over an old one keeps its setup. Otherwise, and always with
# NOTA_RESET_SETTINGS on, it holds the factory settings this build was
# configured with. The install says which it did.
include(GNUInstallDirs)

option(NOTA_RESET_SETTINGS
       "Install the factory settings even over a program that holds its own"
       OFF)

set(NOTA_INSTALLED_PROGRAM
    "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nota")

# The settings of the program being replaced, read before it goes. The file
# of an earlier install goes first: left in place, it would be skipped as up
# to date whenever its time is within a second of the linker's output (an
# install right after a build, or a setup run that replaced it), and the
# step below would append a second trailer to it.
install(CODE "
  set(nota_program \"${NOTA_INSTALLED_PROGRAM}\")
  set(nota_kept_trailer \"\")
  set(nota_settings_note \"the factory settings\")
  set(nota_reset_settings ${NOTA_RESET_SETTINGS})
  if(nota_reset_settings)
    set(nota_settings_note
        \"the factory settings (NOTA_RESET_SETTINGS is on)\")
  elseif(EXISTS \"\${nota_program}\" AND NOT IS_DIRECTORY \"\${nota_program}\")
    file(SIZE \"\${nota_program}\" nota_size)
    set(nota_trailer \"\")
    if(nota_size GREATER_EQUAL 170)
      math(EXPR nota_offset \"\${nota_size} - 170\")
      file(READ \"\${nota_program}\" nota_trailer
           OFFSET \${nota_offset} LIMIT 170 HEX)
    endif()
    # The magic is \"KV\", the bytes 4b 56.
    if(nota_trailer MATCHES \"^4b56\")
      set(nota_kept_trailer \"\${nota_trailer}\")
      set(nota_settings_note \"the settings of the program it replaced\")
    else()
      set(nota_settings_note
          \"the factory settings (the program it replaced held none)\")
    endif()
  endif()
  file(REMOVE \"\${nota_program}\")
")

install(TARGETS nota_program RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(NOTA_TRAILER_TOOL $<TARGET_FILE:nota_trailer>)
install(CODE "
  set(nota_program \"${NOTA_INSTALLED_PROGRAM}\")
  if(nota_kept_trailer)
    execute_process(
      COMMAND \"${NOTA_TRAILER_TOOL}\" --in \"\${nota_program}\"
              --out \"\${nota_program}\" \"--trailer=\${nota_kept_trailer}\"
      RESULT_VARIABLE nota_result)
  else()
    execute_process(
      COMMAND \"${NOTA_TRAILER_TOOL}\" --in \"\${nota_program}\"
              --out \"\${nota_program}\"
              [==[--netmail=${NOTA_NETMAIL_DIR}]==]
              [==[--semaphore=${NOTA_SEMAPHORE}]==]
              [==[--origin=${NOTA_ORIGIN}]==]
      RESULT_VARIABLE nota_result)
  endif()
  if(NOT nota_result EQUAL 0)
    message(FATAL_ERROR
            \"Could not append the settings trailer to \${nota_program}\")
  endif()
  message(STATUS \"Settings: \${nota_program} holds \${nota_settings_note}\")
")

# The build directory's nota-dos is a symbolic link to nota; installed as a
# file it stays that link, and the install manifest lists it.
install(FILES ${CMAKE_BINARY_DIR}/nota-dos
        DESTINATION ${CMAKE_INSTALL_BINDIR})
