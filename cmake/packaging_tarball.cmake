# The static program's tarball, for any Linux of its machine: the target
# `tarball` makes nota-<version>-linux-<arch>.tar.gz in the build
# directory, which unpacks to one folder nota-<version>-linux-<arch>/
# holding nota (stripped, its trailer put back: the finished program's own
# bytes, so this build's factory settings), the nota-dos link,
# nota-settings (stripped), the manual page under both names (nota-dos.1 a
# link) and nota-settings.1, the README and the licence.
# The finishing recipe (cmake/finish_program.cmake) strips it and puts the
# finished program's trailer back, as the install does.
if(NOT NOTA_TARBALL_ARCH)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(NOTA_TARBALL_ARCH arm64)
  else()
    set(NOTA_TARBALL_ARCH ${CMAKE_SYSTEM_PROCESSOR})
  endif()
endif()
# GNU tar and gzip pack it the same wherever and by whom it is made: its
# entries in the order of their names, each with the source's date
# (NOTA_SOURCE_DATE_EPOCH), root's numbers as owner and group, and modes
# 0755 or 0644 whatever the umask; gzip records no name and no time.
find_program(NOTA_TAR tar REQUIRED)
find_program(NOTA_GZIP gzip REQUIRED)
mark_as_advanced(NOTA_TAR NOTA_GZIP)
if(CMAKE_STRIP)
  set(nota_strip ${CMAKE_STRIP})
else()
  find_program(NOTA_STRIP strip REQUIRED)
  set(nota_strip ${NOTA_STRIP})
endif()

set(nota_tarball_name nota-${PROJECT_VERSION}-linux-${NOTA_TARBALL_ARCH})
set(nota_tarball ${CMAKE_BINARY_DIR}/${nota_tarball_name}.tar.gz)
set(nota_tarball_stage ${CMAKE_BINARY_DIR}/tarball)
set(nota_tarball_files
  "${PROJECT_SOURCE_DIR}/README.md"
  "${PROJECT_SOURCE_DIR}/doc/nota.1"
  "${PROJECT_SOURCE_DIR}/doc/nota-settings.1")
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  list(APPEND nota_tarball_files "${PROJECT_SOURCE_DIR}/LICENSE")
endif()

# The finished program holds its trailer, and that is what is kept.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/make_tarball.cmake CONTENT
"include([==[${NOTA_FINISH_SETTINGS}]==])
include([==[${NOTA_FINISH_SCRIPT}]==])
set(dir [==[${nota_tarball_stage}/${nota_tarball_name}]==])
file(REMOVE_RECURSE [==[${nota_tarball_stage}]==] [==[${nota_tarball}]==])
file(MAKE_DIRECTORY \${dir})
file(COPY [==[$<TARGET_FILE:nota_program>]==] DESTINATION \${dir})
nota_finish_program(IN \${dir}/nota OUT \${dir}/nota STRIP [==[${nota_strip}]==]
                    KEEP_FROM [==[${NOTA_FINISHED}]==] EXPECT kept)
file(CREATE_LINK nota \${dir}/nota-dos SYMBOLIC)
file(COPY [==[$<TARGET_FILE:nota_settings>]==] DESTINATION \${dir})
execute_process(COMMAND [==[${nota_strip}]==] \${dir}/nota-settings
                COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${nota_tarball_files} DESTINATION \${dir})
file(CREATE_LINK nota.1 \${dir}/nota-dos.1 SYMBOLIC)
execute_process(
  COMMAND [==[${NOTA_TAR}]==] --create --format=gnu --sort=name
          --mtime=@${NOTA_SOURCE_DATE_EPOCH} --owner=0 --group=0 --numeric-owner
          --mode=u=rwX,go=rX [==[${nota_tarball_name}]==]
  COMMAND [==[${NOTA_GZIP}]==] -9n
  WORKING_DIRECTORY [==[${nota_tarball_stage}]==]
  OUTPUT_FILE [==[${nota_tarball}]==]
  COMMAND_ERROR_IS_FATAL ANY)
")

add_custom_command(
  OUTPUT ${nota_tarball}
  COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/make_tarball.cmake
  DEPENDS nota_finished nota_trailer nota_settings ${NOTA_FINISHED}
          ${CMAKE_BINARY_DIR}/make_tarball.cmake ${NOTA_FINISH_SETTINGS}
          ${NOTA_FINISH_SCRIPT} ${nota_tarball_files}
  COMMENT "Packing ${nota_tarball_name}.tar.gz"
  VERBATIM)
add_custom_target(tarball DEPENDS ${nota_tarball})
