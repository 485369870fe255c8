# The updater plug-in and its pure parts: semantic versions, release documents, minisign
# verification (libsodium) and HTTPS fetching (libcurl). Included from host/CMakeLists.txt
# after gridlark_host_core is defined.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GRIDLARK_SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(CURL REQUIRED)

target_sources(gridlark_host_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/semver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/release_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install_location.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp)
target_link_libraries(gridlark_host_core PUBLIC
  PkgConfig::GRIDLARK_SODIUM CURL::libcurl nlohmann_json::nlohmann_json)

# The release signing key's public half (minisign key line, key file text, or Base64 of the
# key file). Empty: every install is refused.
set(GRIDLARK_UPDATE_PUBKEY "" CACHE STRING "Public key that update artifacts must verify against")
target_compile_definitions(gridlark_host_core PRIVATE
  GRIDLARK_UPDATE_PUBKEY="${GRIDLARK_UPDATE_PUBKEY}")
