# Reproducible builds: one commit gives the same bytes wherever, whenever
# and by whom it is built (directory, time, time zone, umask, locale).
#
# NOTA_SOURCE_DATE_EPOCH is the time every packed file carries, in seconds
# since 1970 (UTC): SOURCE_DATE_EPOCH from the environment when it is set
# (dpkg-buildpackage sets it from debian/changelog), else the time of the
# commit the source is checked out at, else (a tarball without .git) the
# modification time of this CMakeLists.txt, which `git archive` gives the
# commit's time as well. A new commit or checkout configures the tree
# again. The packages are made with it (cpack reads it as
# SOURCE_DATE_EPOCH, package_epoch.cmake; the static tarball's tar) and
# it is a Windows program's time (the strip step in CMakeLists.txt).
#
# No build path gets into a program: the source and the build directory
# are mapped to "." in debug information, __FILE__ and the like
# (-ffile-prefix-map), so the GNU build ID is the same too; the Windows
# linker writes no time (--no-insert-timestamp).
set(NOTA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT NOTA_SOURCE_DATE_EPOCH AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_package(Git QUIET)
  if(GIT_EXECUTABLE)
    # The checkout may belong to another user (a CI clone, a container's
    # volume): git would refuse to read it without being told it is safe.
    execute_process(
      COMMAND ${GIT_EXECUTABLE} -c safe.directory=${PROJECT_SOURCE_DIR}
              log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE NOTA_SOURCE_DATE_EPOCH
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # HEAD's log grows with every commit and checkout.
    execute_process(
      COMMAND ${GIT_EXECUTABLE} -c safe.directory=${PROJECT_SOURCE_DIR}
              rev-parse --path-format=absolute --git-path logs/HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE head_log
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head_log AND EXISTS ${head_log})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
    endif()
  endif()
endif()
if(NOT NOTA_SOURCE_DATE_EPOCH)
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt NOTA_SOURCE_DATE_EPOCH "%s" UTC)
endif()
if(NOT NOTA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is no number of seconds: ${NOTA_SOURCE_DATE_EPOCH}")
endif()

include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-ffile-prefix-map=a=b NOTA_HAVE_FILE_PREFIX_MAP)
if(NOTA_HAVE_FILE_PREFIX_MAP)
  # GCC takes the last map that matches: the build directory, which may lie
  # inside the source, comes second.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endif()
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()

# cpack stamps what it packs with SOURCE_DATE_EPOCH: the one of its own
# environment when that has one, else this build's.
set(CPACK_NOTA_SOURCE_DATE_EPOCH ${NOTA_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_epoch.cmake)
