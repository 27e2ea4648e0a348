# Run by CPack once the package's files are staged, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS, set in packaging.cmake with the CPACK_NOTA_*
# values this script reads): what only the package has goes into the
# staging tree. Debian ships manual pages and changelogs compressed (the
# nota-dos page a link to nota's), and the copyright file and lintian's
# overrides in their places under /usr/share.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT CPACK_NOTA_GZIP)
  message(FATAL_ERROR "The package needs gzip for its manual pages and changelog")
endif()
function(compress file)
  execute_process(COMMAND "${CPACK_NOTA_GZIP}" -9nf "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not compress ${file}")
  endif()
endfunction()
function(put source directory name)
  file(MAKE_DIRECTORY "${root}/${directory}")
  file(COPY_FILE "${source}" "${root}/${directory}/${name}")
  file(CHMOD "${root}/${directory}/${name}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

set(man1 "${root}/${CPACK_NOTA_MANDIR}/man1")
compress("${man1}/nota.1")
compress("${man1}/nota-settings.1")
file(REMOVE "${man1}/nota-dos.1")
file(CREATE_LINK nota.1.gz "${man1}/nota-dos.1.gz" SYMBOLIC)

set(doc share/doc/nota)
file(READ "${CPACK_NOTA_LICENSE}" license)
file(WRITE "${root}/${doc}/copyright"
"NOTA drops one netmail message into a FidoNet netmail directory.
It is free software under the MIT license, as its LICENSE file says:

${license}")
file(CHMOD "${root}/${doc}/copyright"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
put("${CPACK_NOTA_CHANGELOG}" ${doc} changelog)
compress("${root}/${doc}/changelog")
put("${CPACK_NOTA_LINTIAN_OVERRIDES}" share/lintian/overrides nota)
