# How a program is finished, wherever that happens (the build, the install,
# the static tarball, the Debian package): stripped first when it is to be,
# since stripping drops data appended to a program, then given its settings
# trailer by the trailer tool: the factory settings, or with KEEP_FROM the
# trailer of that program when it holds one.
#
# The build writes what the recipe takes from it to finish_settings.cmake in
# the build directory: NOTA_TRAILER_TOOL, the tool's path, and
# NOTA_FACTORY_ARGS, the factory settings as the tool's options.
#
# As a script, after those settings (cmake -P, the options as -D):
#   NOTA_FINISH_SETTINGS  the build's finish_settings.cmake
#   IN, OUT               the program to finish and the file to write (may
#                         be the same)
#   STRIP                 the strip program, to strip first (empty: don't)
#   STRIP_EPOCH           SOURCE_DATE_EPOCH for strip (a PE header's time)
#   KEEP_FROM             the program whose trailer to keep
#   EXPECT                "kept": fail unless KEEP_FROM's trailer was kept
# Included, it defines nota_finish_program() with the same options (and
# TAKEN VAR, RESULT VAR); then the caller has included the settings.

# nota_write_finish_settings(): in a build's configuration, writes its
# finish_settings.cmake (NOTA_FINISH_SETTINGS) from NOTA_TRAILER_TOOL and
# NOTA_FACTORY_ARGS, and sets NOTA_FINISH_SCRIPT to this file. A factory
# setting that changes rewrites it, and what depends on it is made again.
function(nota_write_finish_settings)
  include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cmake_quote.cmake)
  nota_cmake_quote(quoted ${NOTA_FACTORY_ARGS})
  set(NOTA_FINISH_SETTINGS ${CMAKE_BINARY_DIR}/finish_settings.cmake PARENT_SCOPE)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/finish_settings.cmake CONTENT
"set(NOTA_TRAILER_TOOL [==[${NOTA_TRAILER_TOOL}]==])
set(NOTA_FACTORY_ARGS ${quoted})
")
  set(NOTA_FINISH_SCRIPT ${CMAKE_CURRENT_FUNCTION_LIST_FILE} PARENT_SCOPE)
endfunction()

# nota_finish_program(IN file OUT file [STRIP tool] [STRIP_EPOCH seconds]
#                     [KEEP_FROM file] [EXPECT kept] [TAKEN var] [RESULT var])
# TAKEN gets what the tool says it wrote with KEEP_FROM, "kept" or
# "given". Without RESULT a failure ends CMake with its message; with it,
# RESULT gets the message, empty on success.
function(nota_finish_program)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
    "IN;OUT;STRIP;STRIP_EPOCH;KEEP_FROM;EXPECT;TAKEN;RESULT" "")
  set(problem "")
  set(taken "")
  set(from "${arg_IN}")
  if(arg_STRIP)
    if(NOT "${arg_STRIP_EPOCH}" STREQUAL "")
      set(ENV{SOURCE_DATE_EPOCH} "${arg_STRIP_EPOCH}")
    endif()
    if(arg_IN STREQUAL arg_OUT)
      set(strip_command "${arg_STRIP}" "${arg_IN}")
    else()
      set(strip_command "${arg_STRIP}" -o "${arg_OUT}" "${arg_IN}")
    endif()
    execute_process(COMMAND ${strip_command} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      set(problem "Could not strip ${arg_IN}")
    endif()
    set(from "${arg_OUT}")
  endif()
  if(NOT problem)
    set(keep "")
    if(arg_KEEP_FROM)
      set(keep "--keep-from=${arg_KEEP_FROM}")
    endif()
    execute_process(
      COMMAND "${NOTA_TRAILER_TOOL}" --in "${from}" --out "${arg_OUT}"
              ${NOTA_FACTORY_ARGS} ${keep}
      OUTPUT_VARIABLE taken OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      set(problem "Could not append the settings trailer to ${arg_OUT}")
    elseif(arg_EXPECT AND NOT taken STREQUAL arg_EXPECT)
      set(problem "${arg_KEEP_FROM} holds no trailer")
    endif()
  endif()
  if(arg_TAKEN)
    set(${arg_TAKEN} "${taken}" PARENT_SCOPE)
  endif()
  if(arg_RESULT)
    set(${arg_RESULT} "${problem}" PARENT_SCOPE)
  elseif(problem)
    message(FATAL_ERROR "${problem}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  include("${NOTA_FINISH_SETTINGS}")
  nota_finish_program(IN "${IN}" OUT "${OUT}" STRIP "${STRIP}"
                      STRIP_EPOCH "${STRIP_EPOCH}" KEEP_FROM "${KEEP_FROM}"
                      EXPECT "${EXPECT}")
endif()
