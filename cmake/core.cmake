# nota_core: everything of the program but its run order (src/main.cc).
# The program and the tests link it; it holds nota_trailer_format
# (trailer_format.cmake), the part the trailer tool links. NOTA_CORE_SOURCES
# is the one list of all their sources, which the fuzz targets compile a
# second time with their instrumentation.
set(NOTA_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(NOTA_SOURCE_DIR ${NOTA_SOURCE_DIR} ABSOLUTE)

# A 32-bit system's time_t ends in January 2038. Where the C library offers
# a 64-bit one (glibc 2.34 and later, with _TIME_BITS=64, which needs
# _FILE_OFFSET_BITS=64; 32-bit Windows' msvcrt.dll, whose 64-bit time
# functions mingw-w64 names time() and localtime() with
# __MINGW_USE_VC2005_COMPAT), every part of the build uses it; elsewhere the
# clock stops being right in 2038, and configuring says so.
include(CheckCXXSourceCompiles)
set(time_t_check "#include <ctime>
static_assert(sizeof(std::time_t) >= 8, \"64-bit time_t\");
int main() { return 0; }")
check_cxx_source_compiles("${time_t_check}" NOTA_TIME_T_64)
if(NOT NOTA_TIME_T_64)
  if(WIN32)
    set(NOTA_TIME_64_DEFINITIONS __MINGW_USE_VC2005_COMPAT)
  else()
    set(NOTA_TIME_64_DEFINITIONS _TIME_BITS=64 _FILE_OFFSET_BITS=64)
  endif()
  list(TRANSFORM NOTA_TIME_64_DEFINITIONS PREPEND -D OUTPUT_VARIABLE CMAKE_REQUIRED_DEFINITIONS)
  check_cxx_source_compiles("${time_t_check}" NOTA_TIME_BITS_64)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(NOTA_TIME_BITS_64)
    add_compile_definitions(${NOTA_TIME_64_DEFINITIONS})
  else()
    message(WARNING "time_t has 32 bits here and the C library offers no "
            "64-bit one: message times after 2038-01-19 03:14:07 UTC will "
            "be wrong")
  endif()
endif()

set(NOTA_CORE_SOURCES
  src/console.cc
  src/edition.cc
  src/message/attributes.cc
  src/message/msg_file.cc
  src/message/msg_header.cc
  src/message/semaphore.cc
  src/message/serial.cc
  src/message/text_reader.cc
  src/message/write_message.cc
  src/settings/settings.cc
  src/settings/settings_command.cc
  src/settings/setup.cc
)
# The one place that picks the platform layer.
if(WIN32)
  list(APPEND NOTA_CORE_SOURCES
    src/platform/windows/clock.cc
    src/platform/windows/console.cc
    src/platform/windows/directory.cc
    src/platform/windows/files.cc
    src/platform/windows/paths.cc
    src/platform/windows/process.cc
    src/platform/windows/program_file.cc
    src/platform/windows/state_file.cc
    src/platform/windows/trailer_rewrite.cc
  )
else()
  list(APPEND NOTA_CORE_SOURCES
    src/platform/posix/clock.cc
    src/platform/posix/console.cc
    src/platform/posix/directory.cc
    src/platform/posix/files.cc
    src/platform/posix/locks.cc
    src/platform/posix/naming.cc
    src/platform/posix/paths.cc
    src/platform/posix/process.cc
    src/platform/posix/program_file.cc
    src/platform/posix/state_file.cc
    src/platform/posix/temporary.cc
    src/platform/posix/trailer_rewrite.cc
  )
endif()
list(TRANSFORM NOTA_CORE_SOURCES PREPEND ${NOTA_SOURCE_DIR}/)
# The text's vectors stay inside text_reader.cc, so g++'s note that their
# passing differs where the processor has no vector registers (32-bit x86
# without SSE) concerns no caller.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${NOTA_SOURCE_DIR}/src/message/text_reader.cc
                              PROPERTIES COMPILE_OPTIONS -Wno-psabi)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/trailer_format.cmake)
add_library(nota_core STATIC ${NOTA_CORE_SOURCES})
# The block the message file's bytes pass through (write_message.cc).
target_compile_definitions(nota_core PRIVATE NOTA_FILE_BLOCK_SIZE=65536)
target_include_directories(nota_core PUBLIC ${NOTA_SOURCE_DIR}/src)
target_link_libraries(nota_core PUBLIC nota_trailer_format)
# The fuzz targets' copy holds both.
list(APPEND NOTA_CORE_SOURCES ${NOTA_TRAILER_SOURCES})
