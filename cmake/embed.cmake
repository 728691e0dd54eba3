# How the build embeds files into the program, with the embed_assets helper
# (built for the build machine, also when the rest is cross-compiled).
# velto_embed(<target> <function> DIRECTORY <dir> [DEPENDS <file>...])
#   every file below <dir>, Brotli-compressed, as the AssetTable that
#   velto::<function>() returns (core/assets.h)
# velto_embed(<target> <function> FILE <file>)
#   one file as is, as the bytes velto::<function>() returns
# Adds the generated source to <target>. A directory that the build itself
# fills names what fills it in DEPENDS; otherwise its files are the inputs.
function(velto_embed target function)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "DIRECTORY;FILE" "DEPENDS")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${function}.cpp)
  if(arg_DIRECTORY)
    if(NOT arg_DEPENDS)
      file(GLOB_RECURSE arg_DEPENDS CONFIGURE_DEPENDS ${arg_DIRECTORY}/*)
    endif()
    set(command table ${out} ${function} ${arg_DIRECTORY})
  else()
    set(command blob ${out} ${function} ${arg_FILE})
    list(APPEND arg_DEPENDS ${arg_FILE})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND embed_assets ${command}
    DEPENDS embed_assets ${arg_DEPENDS}
    COMMENT "Embedding ${arg_DIRECTORY}${arg_FILE}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
