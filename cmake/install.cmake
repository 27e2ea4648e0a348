# Installs the program under both names, and nota-settings beside it. The
# installed file comes from the linker's output, so `cmake --install
# --strip` can strip it; stripping drops appended data, so the trailer is
# appended only after that, by the finishing recipe
# (cmake/finish_program.cmake).
#
# The trailer is the sysop's settings when the program being replaced holds
# valid ones: a new build installed over an old one keeps its setup.
# Otherwise it holds the factory settings this build was configured with,
# and so does the one install after a configure with NOTA_RESET_SETTINGS on:
# the option turns itself off again at once, and leaves a mark in the build
# directory that this install takes away, so later installs from the tree
# keep what the sysop set up since. The install says which it did.
# The steps are the scripts install_set_aside.cmake and
# install_settings.cmake, around the copy of the program; the trailer tool
# decides whether the program replaced holds a trailer, and writes one.
include(GNUInstallDirs)

set(nota_reset_doc "Give the next install (one only) the factory settings, even over a program that holds its own")
option(NOTA_RESET_SETTINGS "${nota_reset_doc}" OFF)
set(nota_reset_mark ${CMAKE_BINARY_DIR}/reset-settings-at-next-install)
if(NOTA_RESET_SETTINGS)
  file(TOUCH ${nota_reset_mark})
  set(NOTA_RESET_SETTINGS OFF CACHE BOOL "${nota_reset_doc}" FORCE)
  message(STATUS "NOTA_RESET_SETTINGS: the next install gives the factory settings; the option is off again")
endif()

# What the two scripts take from this build: the finishing recipe and what
# it takes (CMakeLists.txt), the reset mark, the folder.
install(CODE "include([==[${NOTA_FINISH_SETTINGS}]==])
include([==[${NOTA_FINISH_SCRIPT}]==])
set(NOTA_RESET_MARK [==[${nota_reset_mark}]==])
if(EXISTS \"\${NOTA_RESET_MARK}\")
  set(NOTA_RESET_SETTINGS ON)
else()
  set(NOTA_RESET_SETTINGS OFF)
endif()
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
