# The Windows build's libraries, prepared by scripts/windows-deps.sh (make windows runs it):
# static Brotli and libsodium cross-built from Debian's sources, and the WebView2 SDK.
set(GRIDLARK_WINDOWS_DEPS ${CMAKE_SOURCE_DIR}/build/windows-deps CACHE PATH
  "Folder scripts/windows-deps.sh filled")
set(deps ${GRIDLARK_WINDOWS_DEPS})
foreach(needed prefix/lib/libbrotlidec-static.a prefix/lib/libsodium.a)
  if(NOT EXISTS ${deps}/${needed})
    message(FATAL_ERROR "${deps}/${needed} is missing: run scripts/windows-deps.sh ${deps}")
  endif()
endforeach()

add_library(gridlark_brotli INTERFACE)
target_include_directories(gridlark_brotli SYSTEM INTERFACE ${deps}/prefix/include)
target_link_libraries(gridlark_brotli INTERFACE
  ${deps}/prefix/lib/libbrotlienc-static.a ${deps}/prefix/lib/libbrotlidec-static.a
  ${deps}/prefix/lib/libbrotlicommon-static.a)

add_library(gridlark_sodium INTERFACE)
target_include_directories(gridlark_sodium SYSTEM INTERFACE ${deps}/prefix/include)
target_compile_definitions(gridlark_sodium INTERFACE SODIUM_STATIC)
target_link_libraries(gridlark_sodium INTERFACE ${deps}/prefix/lib/libsodium.a)

# The WebView2 SDK: headers, and the loader DLL shipped beside the program.
set(GRIDLARK_WEBVIEW2_INCLUDE ${deps}/webview2/include)
set(GRIDLARK_WEBVIEW2_LOADER ${deps}/webview2/bin/WebView2Loader.dll)
