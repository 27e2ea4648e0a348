# The DOS program (toolchain cmake/dos.cmake): NOTA.EXE from the same
# sources as every other build, with the DOS platform layer and the
# runtime of src/platform/dos/. The link fails when code, data, the least
# heap and the stack outgrow the one 64 KiB segment (dos.ld). Targets:
#   all       NOTA.EXE with the factory settings
#   package   nota-<version>-dos.zip: NOTA.EXE, NOTA.TXT, POLL.BAT, the licence
# and, with NOTA_REFERENCE_PROGRAM set to a Linux build's finished nota, the
# test `dos_under_dosbox` (label dos), which runs NOTA.EXE under DOSBox
# against that nota's DOS edition.
include(cmake/host_tools.cmake)
set(NOTA_TRAILER_TOOL $<TARGET_FILE:nota_trailer>)
find_program(NOTA_PYTHON3 python3 REQUIRED)
find_program(NOTA_OBJCOPY NAMES objcopy REQUIRED)
mark_as_advanced(NOTA_OBJCOPY)

set(dos_dir ${PROJECT_SOURCE_DIR}/src/platform/dos)
set(dos_layer
  ${dos_dir}/int21.cc
  ${dos_dir}/clock.cc
  ${dos_dir}/process.cc
  ${dos_dir}/console.cc
  ${dos_dir}/directory.cc
  ${dos_dir}/paths.cc
  ${dos_dir}/files.cc
  ${dos_dir}/state_file.cc
  ${dos_dir}/program_file.cc)
add_executable(nota_dos_program
  src/main.cc
  src/console.cc
  src/edition.cc
  src/message/attributes.cc
  src/message/msg_file.cc
  src/message/msg_header.cc
  src/message/node_address.cc
  src/message/semaphore.cc
  src/message/serial.cc
  src/message/text_reader.cc
  src/message/write_message.cc
  src/settings/settings.cc
  src/settings/setup.cc
  src/settings/trailer.cc
  ${dos_layer}
  ${dos_dir}/runtime.cc)
target_include_directories(nota_dos_program PRIVATE ${PROJECT_SOURCE_DIR}/src)
# Small before fast: the whole program shares 64 KiB with its data.
target_compile_options(nota_dos_program PRIVATE -Os)
# The platform layer's files are compiled as one unit, so the compiler
# still inlines a helper into its one caller in another file and keeps one
# copy of the std::string code they share: compiled one by one they take
# some 500 bytes more of the segment. Each file must still compile on its
# own, with the includes it needs: nota_dos_layer_files builds them so.
set_target_properties(nota_dos_program PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
set_source_files_properties(${dos_layer} PROPERTIES UNITY_GROUP dos_platform_layer)
add_library(nota_dos_layer_files OBJECT ${dos_layer})
target_include_directories(nota_dos_layer_files PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(nota_dos_layer_files PRIVATE -Os)
# What --version shows; the message file's block (write_message.cc), a
# small one here.
target_compile_definitions(nota_dos_program PRIVATE NOTA_VERSION="${PROJECT_VERSION}"
  NOTA_FILE_BLOCK_SIZE=4096)
# The text's vectors, which a 386 has no registers for, stay inside
# text_reader.cc: what their passing would be elsewhere doesn't matter.
set_source_files_properties(src/message/text_reader.cc PROPERTIES COMPILE_OPTIONS -Wno-psabi)
# The runtime's own memcpy and memset must not become calls to themselves.
set_source_files_properties(${dos_dir}/runtime.cc PROPERTIES
  COMPILE_OPTIONS "-ffreestanding;-fno-builtin")
target_link_options(nota_dos_program PRIVATE
  -T ${dos_dir}/dos.ld -Wl,-Map=${CMAKE_BINARY_DIR}/unfinished/nota-dos.map)
set_target_properties(nota_dos_program PROPERTIES
  OUTPUT_NAME nota-dos.elf
  SUFFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/unfinished
  LINK_DEPENDS ${dos_dir}/dos.ld)

set(NOTA_DOS_IMAGE ${CMAKE_BINARY_DIR}/unfinished/nota-dos.bin)
set(NOTA_DOS_UNFINISHED ${CMAKE_BINARY_DIR}/unfinished/NOTA.EXE)
set(NOTA_DOS_FINISHED ${CMAKE_BINARY_DIR}/NOTA.EXE)
add_custom_command(
  OUTPUT ${NOTA_DOS_UNFINISHED}
  COMMAND ${NOTA_OBJCOPY} -O binary $<TARGET_FILE:nota_dos_program> ${NOTA_DOS_IMAGE}
  COMMAND ${NOTA_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/dos_exe.py ${NOTA_DOS_IMAGE}
          ${NOTA_DOS_UNFINISHED}
  DEPENDS nota_dos_program ${PROJECT_SOURCE_DIR}/cmake/dos_exe.py
  COMMENT "Wrapping the DOS program in its MZ header"
  VERBATIM)

# The finishing recipe every build uses (cmake/finish_program.cmake); the
# MZ image has nothing to strip.
include(cmake/finish_program.cmake)
nota_write_finish_settings()
add_custom_command(
  OUTPUT ${NOTA_DOS_FINISHED}
  COMMAND ${CMAKE_COMMAND} -DNOTA_FINISH_SETTINGS=${NOTA_FINISH_SETTINGS}
          -DIN=${NOTA_DOS_UNFINISHED} -DOUT=${NOTA_DOS_FINISHED} -P ${NOTA_FINISH_SCRIPT}
  DEPENDS ${NOTA_DOS_UNFINISHED} nota_trailer ${NOTA_FINISH_SETTINGS} ${NOTA_FINISH_SCRIPT}
  COMMENT "Appending the settings trailer to NOTA.EXE"
  VERBATIM)
add_custom_target(nota_finished ALL DEPENDS ${NOTA_DOS_FINISHED})

include(cmake/packaging_dos.cmake)

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests/dos)
endif()
