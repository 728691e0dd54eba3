# WebView2 from its NuGet package (tools/nuget/packages.csproj), restored
# into build/nuget when it is not there yet. Gives the interface target
# velto::webview2 (WebView2.h, usable with mingw-w64) and
# VELTO_WEBVIEW2_LOADER / VELTO_WEBVIEW2_LICENSE, the files shipped beside
# velto.exe.
set(VELTO_NUGET_PACKAGES ${PROJECT_SOURCE_DIR}/build/nuget CACHE PATH "Where NuGet packages are restored")

file(READ ${PROJECT_SOURCE_DIR}/tools/nuget/packages.csproj csproj)
string(REGEX MATCH "\"Microsoft\\.Web\\.WebView2\" Version=\"\\[([0-9.]+)\\]\"" match "${csproj}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "tools/nuget/packages.csproj names no version of Microsoft.Web.WebView2")
endif()
set(VELTO_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(webview2_root ${VELTO_NUGET_PACKAGES}/microsoft.web.webview2/${VELTO_WEBVIEW2_VERSION})

if(NOT EXISTS ${webview2_root}/build/native/include/WebView2.h)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${VELTO_WEBVIEW2_VERSION} from NuGet")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/nuget-restore ${VELTO_NUGET_PACKAGES}
    RESULT_VARIABLE restored OUTPUT_QUIET ERROR_VARIABLE restore_error)
  if(NOT restored EQUAL 0 OR NOT EXISTS ${webview2_root}/build/native/include/WebView2.h)
    message(FATAL_ERROR "Microsoft.Web.WebView2 ${VELTO_WEBVIEW2_VERSION} could not be restored:\n${restore_error}")
  endif()
endif()

set(VELTO_WEBVIEW2_LOADER ${webview2_root}/build/native/x64/WebView2Loader.dll)
set(VELTO_WEBVIEW2_LICENSE ${webview2_root}/LICENSE.txt)

# mingw-w64 reads no ids from MIDL_INTERFACE; declare them from the header
# for __uuidof. Its EventToken.h is spelt eventtoken.h.
set(webview2_gen ${CMAKE_BINARY_DIR}/webview2)
add_custom_command(OUTPUT ${webview2_gen}/webview2_uuids.h
  COMMAND ${PROJECT_SOURCE_DIR}/tools/webview2-uuids ${webview2_root}/build/native/include/WebView2.h
          ${webview2_gen}/webview2_uuids.h
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/webview2-uuids ${webview2_root}/build/native/include/WebView2.h
  COMMENT "Declaring the ids of WebView2's interfaces" VERBATIM)
add_custom_target(velto_webview2_uuids DEPENDS ${webview2_gen}/webview2_uuids.h)
file(WRITE ${webview2_gen}/shim/EventToken.h "#include <eventtoken.h>\n")

add_library(velto_webview2 INTERFACE)
add_dependencies(velto_webview2 velto_webview2_uuids)
target_include_directories(velto_webview2 SYSTEM INTERFACE
  ${webview2_root}/build/native/include ${webview2_gen}/shim)
target_include_directories(velto_webview2 INTERFACE ${webview2_gen})
add_library(velto::webview2 ALIAS velto_webview2)
