# Run by cpack once it has written the Windows ZIP (CPACK_POST_BUILD_SCRIPTS,
# set in packaging_windows.cmake): packs it again in a fixed order, with
# fixed times and modes (package_zip.py says how).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "[.]zip$")
    continue()
  endif()
  execute_process(
    COMMAND "${CPACK_NOTA_PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/package_zip.py"
            "${package}" "$ENV{SOURCE_DATE_EPOCH}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not pack ${package} again")
  endif()
endforeach()
