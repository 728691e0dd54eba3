# velto_nsis_installer(<output> <exe> <loader dll> <loader licence> [<target>...])
#
# Builds velto's installer (velto.nsi) around the given files; the targets
# after them are the ones that make the files.
find_program(VELTO_MAKENSIS makensis REQUIRED)
set(VELTO_NSIS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/velto.nsi)

function(velto_nsis_installer output exe loader licence)
  get_property(ico GLOBAL PROPERTY VELTO_WIN32_ICO)
  add_custom_command(OUTPUT ${output}
    COMMAND ${VELTO_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DEXE=${exe} -DLOADER=${loader}
            -DLOADER_LICENSE=${licence} -DICON=${ico} -DOUTFILE=${output} ${VELTO_NSIS_SCRIPT}
    DEPENDS ${VELTO_NSIS_SCRIPT} ${exe} ${loader} ${licence} ${ico} velto_win32_icon ${ARGN}
    COMMENT "Building the installer ${output}" VERBATIM)
endfunction()
