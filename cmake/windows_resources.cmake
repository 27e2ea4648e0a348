# The Windows programs' resources, compiled by the mingw tools' windres: a
# version resource (the product's name and version and the licence's
# copyright line, which a file's properties show) and the manifest
# (cmake/windows.manifest: the Windows versions the programs are made for,
# paths beyond MAX_PATH where the system allows them, and the rights of
# whoever starts them). windres runs as a step of its own: the compile
# options of the C++ sources are not its options.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE NOTA_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set(NOTA_MANIFEST ${PROJECT_SOURCE_DIR}/cmake/windows.manifest)

# nota_windows_resources(TARGET FILE_NAME DESCRIPTION): TARGET's program,
# FILE_NAME, gets the resources.
function(nota_windows_resources target file_name description)
  set(NOTA_RC_FILE_NAME ${file_name})
  get_filename_component(NOTA_RC_INTERNAL_NAME ${file_name} NAME_WE)
  set(NOTA_RC_DESCRIPTION ${description})
  set(rc ${CMAKE_BINARY_DIR}/resources/${NOTA_RC_INTERNAL_NAME}.rc)
  set(object ${CMAKE_BINARY_DIR}/resources/${NOTA_RC_INTERNAL_NAME}.res.obj)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows_resources.rc.in ${rc} @ONLY)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${rc} -o ${object}
    DEPENDS ${rc} ${NOTA_MANIFEST}
    COMMENT "Compiling the resources of ${file_name}"
    VERBATIM)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${object})
endfunction()

nota_windows_resources(nota_program nota.exe "NOTA: one netmail message into the netmail directory")
nota_windows_resources(nota_settings nota-settings.exe "NOTA's settings, shown and set")
