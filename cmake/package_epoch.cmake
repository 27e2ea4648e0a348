# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE, set in
# reproducible.cmake): the time its archives give their files.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_NOTA_SOURCE_DATE_EPOCH})
endif()
