# The install's last step for the program, once it is copied (and
# stripped): the trailer tool (NOTA_TRAILER_TOOL) appends the settings of
# the program it replaced, which install_set_aside.cmake kept aside, when
# that program holds a trailer, and the factory settings (NOTA_FACTORY_ARGS)
# otherwise; the copy aside goes. The install says which settings the
# program got.
set(nota_keep_from "")
if(NOTA_RESET_SETTINGS)
  set(nota_settings_note "the factory settings (NOTA_RESET_SETTINGS, for this install only)")
elseif(NOTA_REPLACED_SET_ASIDE)
  set(nota_keep_from "--keep-from=${NOTA_REPLACED_PROGRAM}")
else()
  set(nota_settings_note "the factory settings")
endif()

execute_process(
  COMMAND "${NOTA_TRAILER_TOOL}" --in "${NOTA_INSTALLED_PROGRAM}"
          --out "${NOTA_INSTALLED_PROGRAM}" ${NOTA_FACTORY_ARGS} ${nota_keep_from}
  OUTPUT_VARIABLE nota_settings_taken OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE nota_result)
if(NOTA_REPLACED_SET_ASIDE)
  file(REMOVE "${NOTA_REPLACED_PROGRAM}")
endif()
if(NOT nota_result EQUAL 0)
  message(FATAL_ERROR
          "Could not append the settings trailer to ${NOTA_INSTALLED_PROGRAM}")
endif()

# With --keep-from the tool says whose settings it wrote: "kept" or "given".
if(NOTA_REPLACED_SET_ASIDE AND nota_settings_taken STREQUAL "kept")
  set(nota_settings_note "the settings of the program it replaced")
elseif(NOTA_REPLACED_SET_ASIDE)
  set(nota_settings_note
      "the factory settings (the program it replaced held none)")
endif()
message(STATUS "Settings: ${NOTA_INSTALLED_PROGRAM} holds ${nota_settings_note}")
# The reset is done: the installs after this one keep the settings.
if(NOTA_RESET_SETTINGS)
  file(REMOVE "${NOTA_RESET_MARK}")
endif()
