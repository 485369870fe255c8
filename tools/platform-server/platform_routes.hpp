#pragma once
// The platform's services as routes of the test server:
//   GET  /health                          200 "ok"
//   GET  /seasons.json                    the season file from the folder
//                                         (seasons.status may force a status)
//   POST /api/hello                       records the usage report, 204
//   GET  /updates/gridlark/<target>.json  release document from the folder
//                                         (<target>.status may force a status)
//   GET  /files/<name>                    a download from the folder
//                                         (<name>.status may force a status)

#include "tools/platform-server/folder_files.hpp"
#include "tools/platform-server/json_line_file.hpp"
#include "tools/platform-server/router.hpp"

namespace gridlark::server {

// What the routes read and write; must outlive the router.
struct PlatformState {
    FolderFiles files;
    JsonLineFile hello;  // the usage reports received
};

void addPlatformRoutes(Router& router, PlatformState& state);

}  // namespace gridlark::server
