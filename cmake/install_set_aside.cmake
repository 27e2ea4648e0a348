# The install's first step, before it copies the program (install.cmake
# runs it with NOTA_INSTALL_BINDIR and NOTA_RESET_SETTINGS set): the program
# being replaced goes from its name. Left there, it would be skipped as up
# to date whenever its time is within a second of the linker's output (an
# install right after a build, or a setup run that replaced it), and the
# last step would append a second trailer to it.
#
# Unless the factory settings are wanted anyway, it is kept under a hidden
# name beside it, for install_settings.cmake to take its settings from; a
# copy an interrupted install left there goes first.
set(NOTA_INSTALLED_PROGRAM
    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${NOTA_INSTALL_BINDIR}/nota")
get_filename_component(nota_directory "${NOTA_INSTALLED_PROGRAM}" DIRECTORY)
set(NOTA_REPLACED_PROGRAM "${nota_directory}/.nota.replaced")
set(NOTA_REPLACED_SET_ASIDE OFF)

file(REMOVE "${NOTA_REPLACED_PROGRAM}")
if(NOT NOTA_RESET_SETTINGS AND EXISTS "${NOTA_INSTALLED_PROGRAM}" AND
   NOT IS_DIRECTORY "${NOTA_INSTALLED_PROGRAM}")
  file(RENAME "${NOTA_INSTALLED_PROGRAM}" "${NOTA_REPLACED_PROGRAM}")
  set(NOTA_REPLACED_SET_ASIDE ON)
else()
  file(REMOVE "${NOTA_INSTALLED_PROGRAM}")
endif()
