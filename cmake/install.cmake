# Installs the program under both names, and nota-settings beside it. The installed file comes from the
# linker's output, so `cmake --install --strip` can strip it; stripping
# drops appended data, so the trailer is appended only after that.
#
# The trailer is the sysop's settings when the program being replaced holds
# valid ones: a new build installed over an old one keeps its setup.
# Otherwise, and always with NOTA_RESET_SETTINGS on, it holds the factory
# settings this build was configured with. The install says which it did.
# The steps are the scripts install_set_aside.cmake and
# install_settings.cmake, around the copy of the program; the trailer tool
# decides whether the program replaced holds a trailer, and writes one.
include(GNUInstallDirs)

option(NOTA_RESET_SETTINGS
       "Install the factory settings even over a program that holds its own"
       OFF)

# What the two scripts take from this build.
set(nota_factory_args "")
foreach(arg IN LISTS NOTA_FACTORY_ARGS)
  string(APPEND nota_factory_args " [==[${arg}]==]")
endforeach()
install(CODE "set(NOTA_TRAILER_TOOL [==[${NOTA_TRAILER_TOOL}]==])
set(NOTA_FACTORY_ARGS${nota_factory_args})
set(NOTA_RESET_SETTINGS ${NOTA_RESET_SETTINGS})
set(NOTA_INSTALL_BINDIR [==[${CMAKE_INSTALL_BINDIR}]==])")

install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_set_aside.cmake)
install(TARGETS nota_program RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_settings.cmake)

# nota-settings, beside the program whose settings it shows by default.
install(TARGETS nota_settings RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The build directory's nota-dos is a symbolic link to nota; installed as a
# file it stays that link, and the install manifest lists it.
install(FILES ${CMAKE_BINARY_DIR}/nota-dos
        DESTINATION ${CMAKE_INSTALL_BINDIR})
