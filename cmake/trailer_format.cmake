# nota_trailer_format: the settings trailer's layout and its encoding, with
# the address parser its origin is given by, and the settings' text form
# (src/settings/trailer.h, src/message/node_address.h,
# src/settings/settings_text.h). Pure code: no platform layer, no files.
# nota_core links it, and so does the trailer tool, which needs nothing
# else of the program (tools/CMakeLists.txt includes this file alone when
# it is built for the build machine of a cross build).
set(NOTA_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(NOTA_SOURCE_DIR ${NOTA_SOURCE_DIR} ABSOLUTE)

set(NOTA_TRAILER_SOURCES
  src/message/node_address.cc
  src/settings/settings_text.cc
  src/settings/trailer.cc
)
list(TRANSFORM NOTA_TRAILER_SOURCES PREPEND ${NOTA_SOURCE_DIR}/)

add_library(nota_trailer_format STATIC ${NOTA_TRAILER_SOURCES})
target_include_directories(nota_trailer_format PUBLIC ${NOTA_SOURCE_DIR}/src)
