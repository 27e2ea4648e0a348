# nota_cmake_quote(OUT VALUE...): the VALUEs as CMake source, each a
# bracket argument, separated by spaces: what a generated script that sets
# a list writes (set(LIST ${OUT})), so that backslashes, semicolons and
# quotes in a value come through as they are.
function(nota_cmake_quote out)
  set(quoted "")
  foreach(value IN LISTS ARGN)
    if(value MATCHES "]==]")
      message(FATAL_ERROR "nota_cmake_quote: a value holds ]==]: ${value}")
    endif()
    string(APPEND quoted " [==[${value}]==]")
  endforeach()
  string(STRIP "${quoted}" quoted)
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()
