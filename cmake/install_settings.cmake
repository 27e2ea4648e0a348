# The install's last step for the program, once it is copied (and
# stripped): the finishing recipe (nota_finish_program) appends the
# settings of the program it replaced, which install_set_aside.cmake kept
# aside, when that program holds a trailer, and the factory settings
# otherwise; the copy aside goes. The install says which settings the
# program got.
set(nota_keep_from "")
if(NOTA_RESET_SETTINGS)
  set(nota_settings_note "the factory settings (NOTA_RESET_SETTINGS, for this install only)")
elseif(NOTA_REPLACED_SET_ASIDE)
  set(nota_keep_from "${NOTA_REPLACED_PROGRAM}")
else()
  set(nota_settings_note "the factory settings")
endif()

nota_finish_program(IN "${NOTA_INSTALLED_PROGRAM}" OUT "${NOTA_INSTALLED_PROGRAM}"
                    KEEP_FROM "${nota_keep_from}" TAKEN nota_settings_taken
                    RESULT nota_problem)
if(NOTA_REPLACED_SET_ASIDE)
  file(REMOVE "${NOTA_REPLACED_PROGRAM}")
endif()
if(nota_problem)
  message(FATAL_ERROR "${nota_problem}")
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
