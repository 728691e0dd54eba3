# The Windows build's libraries, in place of the host's Debian packages that
# the Linux build finds: nothing from the host's /usr/include or /usr/lib may
# reach a mingw compile or link.
enable_language(C)

# nlohmann/json is header-only: only its own directory is staged, so no other
# host header (glibc's above all) can be found through the include path.
find_path(VELTO_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp
  PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(velto_staged_include ${CMAKE_BINARY_DIR}/staged-include)
file(COPY ${VELTO_NLOHMANN_JSON_INCLUDE}/nlohmann DESTINATION ${velto_staged_include})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${velto_staged_include})

# Brotli's decoder, built from the Debian source package of the libbrotli
# the Linux build links, so both builds decode with the same release.
set(VELTO_BROTLI_SOURCE_DIR "" CACHE PATH "Unpacked Brotli sources (fetched from Debian when empty)")
if(NOT VELTO_BROTLI_SOURCE_DIR)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/tools/debian-source libbrotli-dev ${CMAKE_BINARY_DIR}/_deps
    OUTPUT_VARIABLE brotli_dir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE brotli_rc)
  if(NOT brotli_rc EQUAL 0 OR NOT EXISTS ${brotli_dir}/c/include/brotli/decode.h)
    message(FATAL_ERROR "Cannot fetch Brotli's Debian sources (tools/debian-source libbrotli-dev)")
  endif()
  set(VELTO_BROTLI_SOURCE_DIR ${brotli_dir} CACHE PATH "Unpacked Brotli sources (fetched from Debian when empty)" FORCE)
endif()
file(GLOB brotli_dec_sources ${VELTO_BROTLI_SOURCE_DIR}/c/common/*.c ${VELTO_BROTLI_SOURCE_DIR}/c/dec/*.c)
add_library(velto_brotlidec STATIC ${brotli_dec_sources})
target_include_directories(velto_brotlidec SYSTEM PUBLIC ${VELTO_BROTLI_SOURCE_DIR}/c/include)
target_compile_options(velto_brotlidec PRIVATE -w)
add_library(PkgConfig::BROTLI ALIAS velto_brotlidec)

# GoogleTest from the sources Debian's libgtest-dev ships, built with mingw.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# embed_assets writes C++ sources at build time, so it is built for and run
# on the build machine.
include(ExternalProject)
set(velto_host_tools ${CMAKE_BINARY_DIR}/host-tools)
ExternalProject_Add(velto_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/host-tools
  BINARY_DIR ${velto_host_tools}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${velto_host_tools}/tools/embed_assets)
add_executable(embed_assets IMPORTED GLOBAL)
set_target_properties(embed_assets PROPERTIES IMPORTED_LOCATION ${velto_host_tools}/tools/embed_assets)
add_dependencies(embed_assets velto_host_tools)

# Tests run under Wine, in a prefix of this build's own; Wine is told not to
# look for its Mono and Gecko add-ons, which the tests do not use.
find_program(VELTO_WINE wine REQUIRED)
set(VELTO_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env
  WINEPREFIX=${VELTO_WINEPREFIX} WINEDLLOVERRIDES=mscoree,mshtml= WINEDEBUG=-all ${VELTO_WINE})
# Listing a test executable's cases needs Wine: do it when the tests run,
# where the wineserver is already up, rather than at every link.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
