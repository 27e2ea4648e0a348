# In a cross build the trailer tool is built for the build machine, so that
# finishing and installing the program never needs the target machine or
# its emulator. tools/ is configured as a project of its own, with the
# build machine's default compiler (or NOTA_HOST_CXX_COMPILER), and built
# with this tree, into host-tools/ inside it.
#
# Afterwards nota_trailer names that tool as an imported target, as it names
# the tool of a native build.
include(ExternalProject)

set(NOTA_HOST_CXX_COMPILER "" CACHE FILEPATH
    "C++ compiler for the tools that run on the build machine (empty: CMake's default)")
set(host_tools_dir ${CMAKE_BINARY_DIR}/host-tools)
set(host_tool ${host_tools_dir}/nota_trailer)

set(host_args
  --no-warn-unused-cli
  -DCMAKE_BUILD_TYPE=Release
  # Keep the build machine's toolchain, whatever the environment names.
  -DCMAKE_TOOLCHAIN_FILE=)
if(NOTA_HOST_CXX_COMPILER)
  list(APPEND host_args -DCMAKE_CXX_COMPILER=${NOTA_HOST_CXX_COMPILER})
endif()

ExternalProject_Add(nota_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools
  BINARY_DIR ${host_tools_dir}
  CMAKE_ARGS ${host_args}
  INSTALL_COMMAND ""
  # Its own build decides what is out of date.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${host_tool})

add_executable(nota_trailer IMPORTED GLOBAL)
set_target_properties(nota_trailer PROPERTIES IMPORTED_LOCATION ${host_tool})
add_dependencies(nota_trailer nota_host_tools)
